#include "tools/examdb/io/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/examdb/io/csv/csv.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class CsvRows : public RowSource {
 public:
  // `text` is the whole input as UTF-8: it is decoded before anything is written, so a file
  // in another encoding than the one given fails with nothing created or changed.
  CsvRows(std::string text, const std::string& path) : text_(std::move(text)), path_(path) {
    if (text_.empty()) throw std::runtime_error("'" + path + "' is empty: it needs a header row.");
    in_.reset(fmemopen(text_.data(), text_.size(), "rb"));
    if (!in_)
      throw std::runtime_error(std::string("Could not read the CSV text; ") + std::strerror(errno) +
                               ".");
    csv_ = std::make_unique<CsvReader>(in_.get());
  }
  Fields header() override {
    Fields h;
    if (!csv_->next(h))
      throw std::runtime_error("'" + path_ + "' is empty: it needs a header row.");
    return h;
  }
  bool next(Fields& row) override { return csv_->next(row); }
  std::string where() const override { return "line " + std::to_string(csv_->line()); }
  std::string headerWhere() const override { return "line 1"; }
  std::uint64_t done() const override { return csv_->bytesRead(); }
  std::uint64_t total() const override { return text_.size(); }

 private:
  std::string text_;
  std::string path_;
  File in_;
  std::unique_ptr<CsvReader> csv_;
};

class SheetRows : public RowSource {
 public:
  SheetRows(std::unique_ptr<sheet::Workbook> book, const std::string& path,
            const std::string& sheet)
      : book_(std::move(book)), path_(path) {
    book_->selectSheet(sheet);
  }

  Fields header() override {
    sheet::Row first;
    if (!book_->next(first))
      throw std::runtime_error(sheetName() + " is empty: it needs a header row.");
    if (first.number != 1) {
      pending_ = std::move(first);
      throw std::runtime_error(sheetName() +
                               " has no header row: its row 1 is empty, and the first row must "
                               "name the columns.");
    }
    Fields names;
    for (std::size_t c = 0; c < first.cells.size(); ++c) {
      const sheet::Cell& cell = first.cells[c];
      if (cell.empty()) {
        names.emplace_back(std::nullopt);
        continue;
      }
      if (cell.type != sheet::Cell::Type::Text)
        throw std::runtime_error(sheetName() + " has no header row: its row 1 holds " +
                                 kindOf(cell) + " in " + sheet::columnName(c) +
                                 "1, where the column names belong.");
      names.emplace_back(cell.shown);
    }
    width_ = names.size();
    return names;
  }

  void checkHeader(const Fields& header, const std::string& table,
                   const std::function<bool(const std::string&)>& isColumn) override {
    std::size_t known = 0, named = 0;
    for (const auto& name : header) {
      if (!name) continue;
      ++named;
      known += isColumn(*name);
    }
    if (known == named) return;
    // A title or a group of column names above the real header: the row below names
    // columns of the table and holds nothing else.
    sheet::Row second;
    if (book_->next(second)) {
      bool names = second.number == 2;
      std::size_t count = 0;
      for (const sheet::Cell& cell : second.cells) {
        if (cell.empty()) continue;
        ++count;
        names = names && cell.type == sheet::Cell::Type::Text && isColumn(cell.shown);
      }
      pending_ = std::move(second);
      if (names && count > 0)
        throw std::runtime_error(sheetName() +
                                 " has several header rows: row 2 names the table's columns, "
                                 "so delete the rows above it; the first row must name the "
                                 "columns.");
    }
    if (known == 0)
      throw std::runtime_error(sheetName() + " has no header row: row 1 names none of table '" +
                               table + "''s columns, and the first row must name the columns.");
  }

  void wantValues(std::vector<bool> values) override { values_ = std::move(values); }

  bool next(Fields& row) override {
    sheet::Row r;
    if (pending_) {
      r = std::move(*pending_);
      pending_.reset();
    } else if (!book_->next(r)) {
      return false;
    }
    line_ = r.number;
    for (std::size_t c = width_; c < r.cells.size(); ++c)
      if (!r.cells[c].empty())
        throw std::runtime_error(
            where() + ": cell " + sheet::columnName(c) + std::to_string(r.number) +
            " holds a value, but the header row names no column " + sheet::columnName(c) + ".");
    row.assign(width_, std::nullopt);
    for (std::size_t c = 0; c < width_ && c < r.cells.size(); ++c) {
      sheet::Cell& cell = r.cells[c];
      if (cell.empty()) continue;
      const bool value = c < values_.size() && values_[c];
      row[c] = std::move(value ? cell.value : cell.shown);
    }
    return true;
  }
  std::string where() const override { return "row " + std::to_string(line_); }
  std::string headerWhere() const override { return "row 1"; }
  std::uint64_t done() const override { return book_->bytesDone(); }
  std::uint64_t total() const override { return book_->bytesTotal(); }

 private:
  std::string sheetName() const { return "Sheet '" + book_->sheetName() + "' of '" + path_ + "'"; }
  static std::string kindOf(const sheet::Cell& cell) {
    switch (cell.type) {
      case sheet::Cell::Type::Number:
        return "a number";
      case sheet::Cell::Type::Date:
        return "a date";
      case sheet::Cell::Type::Boolean:
        return "a yes/no value";
      default:
        return "a value";
    }
  }

  std::unique_ptr<sheet::Workbook> book_;
  std::string path_;
  std::size_t width_ = 0;
  std::vector<bool> values_;
  std::optional<sheet::Row> pending_;
  std::uint32_t line_ = 1;
};

// Closes a descriptor this file opened.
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

std::unique_ptr<RowSource> sheetRows(std::unique_ptr<sheet::Workbook> book, const std::string& name,
                                     std::optional<Encoding> encoding, const std::string& sheet) {
  if (encoding)
    throw std::runtime_error("'" + name + "' is an " + book->kind() +
                             " workbook, which keeps its own text encoding; leave out "
                             "--encoding.");
  return std::make_unique<SheetRows>(std::move(book), name, sheet);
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
      return std::make_unique<CsvRows>(decodeToUtf8(bytes, encoding.value_or(Encoding::Utf8)),
                                       name);
    }
    return sheetRows(sheet::Workbook::fromBytes(std::move(bytes), name), name, encoding, sheet);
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
    return std::make_unique<CsvRows>(readTextAsUtf8(path, encoding.value_or(Encoding::Utf8)), path);
  }
  return sheetRows(sheet::Workbook::open(path, path), path, encoding, sheet);
}

}  // namespace examdb
