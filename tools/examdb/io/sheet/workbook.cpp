#include "tools/examdb/io/sheet/workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mdb/words.h"
#include "tools/examdb/io/ods/ods_reader.h"
#include "tools/examdb/io/sheet/archive.h"
#include "tools/examdb/io/sheet/cells.h"
#include "tools/examdb/io/sheet/ole.h"
#include "tools/examdb/io/xlsx/xlsx_reader.h"

namespace examdb::sheet {
namespace {

// Which kind of workbook the archive holds, by its parts.
std::unique_ptr<Workbook> openArchive(zip_t* zip, std::uint64_t size, const std::string& name) {
  auto archive = std::make_unique<Archive>(zip, size, name);
  if (archive->has("mimetype")) {
    const std::string type = archive->readAll("mimetype");
    if (type.rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0)
      return openOds(std::move(archive));
  } else if (archive->has("xl/workbook.xml") || archive->has("[Content_Types].xml")) {
    if (archive->has("[Content_Types].xml")) {
      const std::string types = archive->readAll("[Content_Types].xml");
      if (types.find("spreadsheetml") != std::string::npos) return openXlsx(std::move(archive));
    }
  }
  throw SheetError(mdb::words(tr_("'%s' is a zip archive but not a workbook (.xlsx or .ods); save "
                                  "the questions as one of those, or as CSV."),
                              name.c_str()));
}

[[noreturn]] void unreadableZip(const std::string& name, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const std::string why = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw SheetError(mdb::words(tr_("'%s' is damaged or cut short: its zip archive cannot be read "
                                  "(%s)."),
                              name.c_str(), why.c_str()));
}

}  // namespace

Container containerOf(std::string_view b) {
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return Container::Zip;
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("PK\x05\x06", 4)) return Container::Zip;
  if (b.size() >= 8 && b.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") return Container::Ole;
  return Container::Other;
}

std::unique_ptr<Workbook> Workbook::open(const std::string& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw SheetError(
        mdb::words(tr_("Could not open '%s'; %s."), name.c_str(), std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return openDescriptor(fd, name);
}

std::unique_ptr<Workbook> Workbook::openDescriptor(int fd, const std::string& name) {
  // Read by offset: the descriptor is never opened again by name, which another program
  // may have changed meanwhile.
  auto readAt = [&](char* to, std::size_t n, off_t at) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, to + got, n - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0)
        throw SheetError(
            mdb::words(tr_("Could not read '%s'; %s."), name.c_str(), std::strerror(errno)));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  };
  char head[kSniffBytes] = {};
  const std::size_t n = readAt(head, sizeof head, 0);
  const Container kind = containerOf(std::string_view(head, n));
  struct stat st {};
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (kind == Container::Ole) {
    // The directory may lie anywhere in the file: it is read whole (a refused file's, which
    // only an .xls or an encrypted workbook is, so its size is a workbook's).
    std::string bytes(std::min<std::uint64_t>(size, std::uint64_t{1} << 28), '\0');
    bytes.resize(readAt(bytes.data(), bytes.size(), 0));
    refuseOle(bytes, name);
  }
  if (kind != Container::Zip)
    throw SheetError(mdb::words(tr_("'%s' is not a workbook (.xlsx or .ods)."), name.c_str()));
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    throw SheetError(
        mdb::words(tr_("Could not read '%s'; %s."), name.c_str(), std::strerror(errno)));
  ::lseek(own, 0, SEEK_SET);
  int code = 0;
  zip_t* zip = zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip) {
    ::close(own);
    unreadableZip(name, code);
  }
  return openArchive(zip, size, name);
}

std::unique_ptr<Workbook> Workbook::fromBytes(std::string bytes, const std::string& name) {
  const Container kind = containerOf(bytes);
  if (kind == Container::Ole) refuseOle(bytes, name);
  if (kind != Container::Zip)
    throw SheetError(mdb::words(tr_("'%s' is not a workbook (.xlsx or .ods)."), name.c_str()));
  // The archive reads from the bytes in place; the workbook keeps them.
  auto data = std::make_shared<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) {
    zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    unreadableZip(name, code);
  }
  zip_error_fini(&error);
  auto book = openArchive(zip, data->size(), name);
  book->held_ = std::move(data);
  return book;
}

std::string columnName(std::size_t column) {
  std::string name;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

}  // namespace examdb::sheet
