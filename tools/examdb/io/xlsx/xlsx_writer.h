#pragma once
// Writing one table as an .xlsx workbook with libxlsxwriter: a bold header row that stays
// in view, columns as wide as their text, text cells as text (so "007" stays "007"),
// numbers as numbers, dates as dates, booleans as booleans. Rows go to a temporary file as
// they come; the workbook is put together and written at close().

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace examdb::sheet {

class XlsxWriter {
 public:
  // A workbook to be written to `path` (messages call it `name`) with one sheet, whose
  // name is made from `sheetName` as Excel allows one.
  XlsxWriter(const std::string& path, const std::string& name, const std::string& sheetName);
  ~XlsxWriter();  // without close(), nothing is written
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  void header(const std::vector<std::string>& names);
  // The cells of a row; a column not given stays empty. Throws SheetError for a text
  // longer than a cell holds, naming the row and the column.
  void text(std::size_t column, std::string_view utf8);
  void number(std::size_t column, double value);
  // `days` since 1899-12-30 with the time of day as fraction, as Access keeps dates.
  void date(std::size_t column, double days);
  void boolean(std::size_t column, bool value);
  void endRow();             // throws SheetError past the last row a sheet has
  std::size_t rows() const;  // written so far, below the header

  // Sizes the columns and writes the file. Throws SheetError when it cannot be written.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Columns a text takes on screen: two for a CJK or full-width character, one for others;
// the widest line of a text that has several.
std::size_t displayWidth(std::string_view utf8);

}  // namespace examdb::sheet
