#include "tools/examdb/io/sheet/sheet_rows.h"
#include "mdb/words.h"

#include <algorithm>
#include <stdexcept>

namespace examdb {
namespace {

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
      throw std::runtime_error(
          mdb::words(tr_("%s is empty: it needs a header row."), sheetName().c_str()));
    if (first.number != 1) {
      pending_ = std::move(first);
      throw std::runtime_error(mdb::words(tr_("%s has no header row: its row 1 is empty, and "
                                              "the first row must name the columns."),
                                          sheetName().c_str()));
    }
    Fields names;
    for (std::size_t c = 0; c < first.cells.size(); ++c) {
      const sheet::Cell& cell = first.cells[c];
      if (cell.empty()) {
        names.emplace_back(std::nullopt);
        continue;
      }
      if (cell.type != sheet::Cell::Type::Text)
        // TRANSLATORS: the second %s is "a number", "a date"...; the third a cell (A1).
        throw std::runtime_error(mdb::words(tr_("%s has no header row: its row 1 holds %s in %s, "
                                                "where the column names belong."),
                                            sheetName().c_str(), kindOf(cell).c_str(),
                                            (sheet::columnName(c) + "1").c_str()));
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
        throw std::runtime_error(mdb::words(tr_("%s has several header rows: row 2 names the "
                                                "table's columns, so delete the rows above it; "
                                                "the first row must name the columns."),
                                            sheetName().c_str()));
    }
    if (known == 0)
      throw std::runtime_error(mdb::words(tr_("%s has no header row: row 1 names none of table "
                                              "'%s''s columns, and the first row must name the "
                                              "columns."),
                                          sheetName().c_str(), table.c_str()));
  }

  void wantValues(std::vector<bool> values) override {
    values_ = std::move(values);
    anyValue_ = std::find(values_.begin(), values_.end(), true) != values_.end();
  }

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
            mdb::words(tr_("%s: cell %s holds a value, but the header row names no column %s."),
                       where().c_str(), (sheet::columnName(c) + std::to_string(r.number)).c_str(),
                       sheet::columnName(c).c_str()));
    row.assign(width_, std::nullopt);
    if (anyValue_) typed_.assign(width_, mdb::Value());
    for (std::size_t c = 0; c < width_ && c < r.cells.size(); ++c) {
      sheet::Cell& cell = r.cells[c];
      if (cell.empty()) continue;
      const bool value = c < values_.size() && values_[c];
      row[c] = std::move(value ? cell.value : cell.shown);
      if (value) typed_[c] = std::move(cell.typed);
    }
    return true;
  }
  const mdb::Value* typed(std::size_t field) const override {
    return field < typed_.size() && !typed_[field].isNull() ? &typed_[field] : nullptr;
  }
  bool tellsEmptyFromNull() const override { return false; }
  std::string where() const override {
    return mdb::words(tr_("row %s"), std::to_string(line_).c_str());
  }
  std::string headerWhere() const override { return mdb::words(tr_("row %s"), "1"); }
  std::uint64_t done() const override { return book_->bytesDone(); }
  std::uint64_t total() const override { return book_->bytesTotal(); }

 private:
  std::string sheetName() const {
    return mdb::words(tr_("Sheet '%s' of '%s'"), book_->sheetName().c_str(), path_.c_str());
  }
  static std::string kindOf(const sheet::Cell& cell) {
    switch (cell.type) {
      case sheet::Cell::Type::Number:
        return tr_("a number");
      case sheet::Cell::Type::Date:
        return tr_("a date");
      case sheet::Cell::Type::Boolean:
        return tr_("a yes/no value");
      default:
        return tr_("a value");
    }
  }

  std::unique_ptr<sheet::Workbook> book_;
  std::string path_;
  std::size_t width_ = 0;
  std::vector<bool> values_;
  bool anyValue_ = false;
  std::vector<mdb::Value> typed_;  // of the row last read, for the fields in values_
  std::optional<sheet::Row> pending_;
  std::uint32_t line_ = 1;
};

}  // namespace

std::unique_ptr<RowSource> sheetRows(std::unique_ptr<sheet::Workbook> book, const std::string& name,
                                     const std::string& sheet) {
  return std::make_unique<SheetRows>(std::move(book), name, sheet);
}

}  // namespace examdb
