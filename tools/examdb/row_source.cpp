/*
 * Picks a reader for an import file from its first bytes, not its name, and yields a header row
 * followed by data rows of optional strings. CSV is decoded whole into memory and parsed from
 * there, while a workbook hands over one sheet row per call. On the sheet side the calls build on
 * each other: reading the header fixes the row width, checking it may read one row ahead, and that
 * row is held back so that the next read returns it first. Bad input ends in a std::runtime_error
 * whose text is worded for the user.
 */
#include "tools/examdb/row_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/examdb/csv.h"
#include "tools/examdb/sheet/workbook.h"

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
  CsvRows(const std::string& path, Encoding encoding)
      // The whole text is decoded before anything is written, so a file in another
      // encoding than the one given fails with nothing created or changed.
      : text_(readTextAsUtf8(path, encoding)), path_(path) {
    // Checked before fmemopen, which may refuse a buffer of size zero and would then give a less
    // helpful message.
    if (text_.empty()) throw std::runtime_error("'" + path + "' is empty: it needs a header row.");
    in_.reset(fmemopen(text_.data(), text_.size(), "rb"));
    if (!in_)
      throw std::runtime_error(std::string("Could not read the CSV text; ") + std::strerror(errno) +
                               ".");
    csv_ = std::make_unique<CsvReader>(in_.get());
  }
  Fields header() override {
    Fields h;
    // Text that is not empty can still hold no record, so the reader's answer is checked as well.
    if (!csv_->next(h))
      throw std::runtime_error("'" + path_ + "' is empty: it needs a header row.");
    return h;
  }
  bool next(Fields& row) override { return csv_->next(row); }
  std::string where() const override { return "line " + std::to_string(csv_->line()); }
  std::string headerWhere() const override { return "line 1"; }
  std::uint64_t done() const override { return csv_->bytesRead(); }
  // The size of the decoded text, not of the file on disk, because the reader works through the
  // decoded text.
  std::uint64_t total() const override { return text_.size(); }

 private:
  // The stream in in_ reads straight from this buffer and csv_ reads from that stream, so the text
  // must not change after construction. The declaration order matters too: members are destroyed
  // in reverse, reader first and buffer last.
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
    // Row numbers start at 1, so a first row numbered 3 means that rows 1 and 2 hold nothing.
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
        // A blank header cell keeps its place as a nullopt name, so index c means the same column
        // in the header and in the data rows.
        names.emplace_back(std::nullopt);
        continue;
      }
      if (cell.type != sheet::Cell::Type::Text)
        throw std::runtime_error(sheetName() + " has no header row: its row 1 holds " +
                                 kindOf(cell) + " in " + sheet::columnName(c) +
                                 "1, where the column names belong.");
      names.emplace_back(cell.shown);
    }
    // From here on next() gives every row exactly this many fields, so header() has to run before
    // it.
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
    // Row 2 is read only when some name is unknown; a header that matches fully costs no
    // lookahead.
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
      // Kept whether or not the check below throws, since it may be the first data row. With
      // header "id, nmae" and 7 in row 2, names turns false, known is 1, and the method returns so
      // that the caller can report the misspelt name.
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
    // The row checkHeader() read ahead comes out first, otherwise the first data row would be
    // lost.
    if (pending_) {
      r = std::move(*pending_);
      pending_.reset();
    } else if (!book_->next(r)) {
      return false;
    }
    line_ = r.number;
    // Blank cells beyond the header are tolerated, but a value there has no column to go to, so it
    // stops the import instead of being dropped.
    for (std::size_t c = width_; c < r.cells.size(); ++c)
      if (!r.cells[c].empty())
        throw std::runtime_error(
            where() + ": cell " + sheet::columnName(c) + std::to_string(r.number) +
            " holds a value, but the header row names no column " + sheet::columnName(c) + ".");
    // A row shorter than the header leaves its remaining fields as nullopt.
    row.assign(width_, std::nullopt);
    for (std::size_t c = 0; c < width_ && c < r.cells.size(); ++c) {
      sheet::Cell& cell = r.cells[c];
      if (cell.empty()) continue;
      // Columns beyond the end of values_, or all of them if wantValues() was not called, get the
      // shown text.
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

}  // namespace

std::unique_ptr<RowSource> openRows(const std::string& path, std::optional<Encoding> encoding,
                                    const std::string& sheet) {
  char head[sheet::kSniffBytes] = {};
  std::size_t n = 0;
  // Only the n bytes read are passed on, so a file shorter than the buffer is not judged by its
  // zero padding.
  if (File f{std::fopen(path.c_str(), "rb")}) n = std::fread(head, 1, sizeof head, f.get());
  // A file that cannot be opened is left to the CSV reader, which says why.
  if (sheet::containerOf(std::string_view(head, n)) == sheet::Container::Other) {
    if (!sheet.empty())
      throw std::runtime_error("'" + path +
                               "' is CSV text, which has no sheets; --sheet is for .xlsx and "
                               ".ods workbooks.");
    return std::make_unique<CsvRows>(path, encoding.value_or(Encoding::Utf8));
  }
  auto book = sheet::Workbook::open(path, path);
  // Tested after opening because the message needs the kind of workbook.
  if (encoding)
    throw std::runtime_error("'" + path + "' is an " + book->kind() +
                             " workbook, which keeps its own text encoding; leave out "
                             "--encoding.");
  return std::make_unique<SheetRows>(std::move(book), path, sheet);
}

}  // namespace examdb
