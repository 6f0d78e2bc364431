#include "tools/examdb/io/rows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "mdb/words.h"
#include "tools/examdb/io/csv/csv_rows.h"
#include "tools/examdb/io/output_file.h"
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

// Reads up to `n` bytes from `fd` into `to`, fewer only at the end; returns how many.
std::size_t readSome(int fd, char* to, std::size_t n, const std::string& name) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      throw std::runtime_error(
          mdb::words(tr_("Could not read '%s'; %s."), name.c_str(), std::strerror(errno)));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The list at `path`, opened for reading. A named pipe is read as the teacher asked, but
// its opening waits for a writer: that wait is said, so that a pipe nobody writes into (one
// put at the list's name, say) is not a silent hang.
int openList(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    throw std::runtime_error(
        mdb::words(tr_("Could not open '%s'; %s."), path.c_str(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) == 0) {
      // No writer yet: wait for one, as reading a named pipe does.
      std::fprintf(stderr,
                   tr_("examdb: '%s' is a named pipe; waiting for a program to write into it "
                       "(Ctrl+C stops).\n"),
                   path.c_str());
      const int blocking = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      const int error = errno;
      ::close(fd);
      if (blocking < 0)
        throw std::runtime_error(
            mdb::words(tr_("Could not open '%s'; %s."), path.c_str(), std::strerror(error)));
      return blocking;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

File temporaryFile() {
  File f(unnamedTemporaryFile());
  if (!f)
    throw std::runtime_error(
        mdb::words(tr_("Could not make a temporary file for the list; %s."), std::strerror(errno)));
  return f;
}

constexpr std::uint64_t kMaxPipedWorkbook = std::uint64_t{1} << 30;

// An Access file's header: a bank named where the list belongs.
bool isAccessFile(std::string_view head) {
  return head.size() >= 19 &&
         (head.substr(4, 15) == "Standard Jet DB" || head.substr(4, 15) == "Standard ACE DB");
}

void refuseSheetOption(const std::string& name, const std::string& sheet) {
  if (!sheet.empty())
    throw std::runtime_error(mdb::words(tr_("'%s' is CSV text, which has no sheets; --sheet is "
                                            "for .xlsx and .ods workbooks."),
                                        name.c_str()));
}

std::unique_ptr<RowSource> workbookRows(std::unique_ptr<sheet::Workbook> book,
                                        const std::string& name, std::optional<Encoding> encoding,
                                        const std::string& sheet) {
  if (encoding)
    // TRANSLATORS: the second %s is .xlsx or .ods.
    throw std::runtime_error(mdb::words(tr_("'%s' is an %s workbook, which keeps its own text "
                                            "encoding; leave out --encoding."),
                                        name.c_str(), std::string(book->kind()).c_str()));
  return sheetRows(std::move(book), name, sheet);
}

}  // namespace

std::unique_ptr<RowSource> openRows(const std::string& path, std::optional<Encoding> encoding,
                                    const std::string& sheet) {
  // The list is opened once, as named (a pipe or a named pipe too: the teacher chose it),
  // and read through that descriptor alone, from its first bytes on: a pipe's cannot be
  // read again, and the name may meanwhile stand for something else.
  Descriptor in;
  const std::string name = path == "-" ? std::string(tr_("standard input")) : path;
  if (path == "-") {
    in.fd = STDIN_FILENO;
  } else {
    in.fd = openList(path);
    in.owned = true;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0)
    throw std::runtime_error(
        mdb::words(tr_("Could not read '%s'; %s."), name.c_str(), std::strerror(errno)));
  if (S_ISDIR(st.st_mode))
    throw std::runtime_error(
        mdb::words(tr_("'%s' is a folder, not a question list."), name.c_str()));
  char head[32];
  const std::size_t n = readSome(in.fd, head, sizeof head, name);
  const std::string_view first(head, n);
  if (isAccessFile(first))
    throw std::runtime_error(mdb::words(tr_("'%s' is an Access database, not a question list. "
                                            "The bank comes first and the list last: examdb "
                                            "import BANK TABLE LIST."),
                                        name.c_str()));
  if (sheet::containerOf(first) == sheet::Container::Other) {
    refuseSheetOption(name, sheet);
    // Decoded and checked whole before a row is taken, into a file rather than memory.
    File text = temporaryFile();
    const std::size_t size =
        decodeStream(in.fd, first, encoding.value_or(Encoding::Utf8), text.get(), name);
    return csvRows(std::move(text), size, name);
  }
  if (S_ISREG(st.st_mode))
    return workbookRows(sheet::Workbook::openDescriptor(in.fd, name), name, encoding, sheet);
  // A workbook's archive is read by offset: a pipe's bytes are kept in a file first.
  File copy = temporaryFile();
  std::vector<char> buffer(1 << 16);
  std::size_t got = n;
  std::uint64_t kept = 0;
  std::memcpy(buffer.data(), head, n);
  do {
    // A bound on the disk a stream that never ends takes.
    if ((kept += got) > kMaxPipedWorkbook)
      throw std::runtime_error(mdb::words(tr_("'%s' holds more than 1 GiB, which no workbook of "
                                              "questions does; examdb reads no further."),
                                          name.c_str()));
    if (std::fwrite(buffer.data(), 1, got, copy.get()) != got)
      throw std::runtime_error(mdb::words(
          tr_("Could not keep the workbook in a temporary file; %s."), std::strerror(errno)));
  } while ((got = readSome(in.fd, buffer.data(), buffer.size(), name)) > 0);
  if (std::fflush(copy.get()) != 0)
    throw std::runtime_error(mdb::words(tr_("Could not keep the workbook in a temporary file; %s."),
                                        std::strerror(errno)));
  return workbookRows(sheet::Workbook::openDescriptor(::fileno(copy.get()), name), name, encoding,
                      sheet);
}

}  // namespace examdb
