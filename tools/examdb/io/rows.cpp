#include "tools/examdb/io/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/examdb/io/csv/csv_rows.h"
#include "tools/examdb/io/sheet/sheet_rows.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb {
namespace {

struct Descriptor {
  int fd = -1;
  bool owned = false;
  ~Descriptor() {
    if (owned && fd >= 0) ::close(fd);
  }
};

// Everything left to read from `fd`, which cannot seek (a pipe, a terminal).
std::string readStream(int fd, const std::string& name) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw std::runtime_error("Could not read '" + name + "'; " + std::strerror(errno) + ".");
    }
  }
}

void refuseSheetOption(const std::string& name, const std::string& sheet) {
  if (!sheet.empty())
    throw std::runtime_error("'" + name +
                             "' is CSV text, which has no sheets; --sheet is for .xlsx and "
                             ".ods workbooks.");
}

std::unique_ptr<RowSource> workbookRows(std::unique_ptr<sheet::Workbook> book,
                                        const std::string& name, std::optional<Encoding> encoding,
                                        const std::string& sheet) {
  if (encoding)
    throw std::runtime_error("'" + name + "' is an " + book->kind() +
                             " workbook, which keeps its own text encoding; leave out "
                             "--encoding.");
  return sheetRows(std::move(book), name, sheet);
}

}  // namespace

std::unique_ptr<RowSource> openRows(const std::string& path, std::optional<Encoding> encoding,
                                    const std::string& sheet) {
  // A pipe ("-" is standard input) is read once, whole, and told by its first bytes: what
  // was read to tell it cannot be read again. A workbook's archive is then read from memory.
  Descriptor in;
  if (path == "-") {
    in.fd = STDIN_FILENO;
  } else {
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    in.owned = true;
  }
  struct stat st {};
  const bool stream = path == "-" || (in.fd >= 0 && ::fstat(in.fd, &st) == 0 &&
                                      !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
  if (stream) {
    const std::string name = path == "-" ? "standard input" : path;
    std::string bytes = readStream(in.fd, name);
    if (sheet::containerOf(bytes) == sheet::Container::Other) {
      refuseSheetOption(name, sheet);
      return csvRows(decodeToUtf8(bytes, encoding.value_or(Encoding::Utf8)), name);
    }
    return workbookRows(sheet::Workbook::fromBytes(std::move(bytes), name), name, encoding, sheet);
  }
  char head[sheet::kSniffBytes] = {};
  std::size_t n = 0;
  if (in.fd >= 0) {
    for (ssize_t got; n < sizeof head; n += static_cast<std::size_t>(got)) {
      got = ::pread(in.fd, head + n, sizeof head - n, static_cast<off_t>(n));
      if (got <= 0) break;
    }
  }
  // A file that cannot be opened is left to the CSV reader, which says why.
  if (sheet::containerOf(std::string_view(head, n)) == sheet::Container::Other) {
    refuseSheetOption(path, sheet);
    return csvRows(readTextAsUtf8(path, encoding.value_or(Encoding::Utf8)), path);
  }
  return workbookRows(sheet::Workbook::open(path, path), path, encoding, sheet);
}

}  // namespace examdb
