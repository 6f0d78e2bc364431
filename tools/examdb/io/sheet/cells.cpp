/*
 * Builds text and boolean cells, turns raw content into numbers and dates, and raises the errors
 * that stop reading. parseNumber() and dateValue() give an empty result for content they can't
 * hold, so the caller decides what that means. place() puts a finished cell in its row, and the
 * refusals throw SheetError with a translated message that names the file.
 */
#include "tools/examdb/io/sheet/cells.h"
#include "mdb/words.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace examdb::sheet {

std::string inQuotes(const std::string& name) {
  return "'" + name + "'";
}

Cell textCell(std::string text) {
  Cell c;
  c.type = Cell::Type::Text;
  // Copied here because the next line moves `text` away; swapping the two would leave the value
  // empty.
  c.value = text;
  c.shown = std::move(text);
  return c;
}

Cell booleanCell(bool v, std::string shown) {
  Cell c;
  c.type = Cell::Type::Boolean;
  c.shown = std::move(shown);
  c.value = v ? "true" : "false";
  c.typed = mdb::Value(v);
  return c;
}

mdb::Value dateValue(const std::optional<mdb::CivilTime>& time) {
  if (!time || static_cast<int>(time->date.year()) < 100) return mdb::Value();
  return mdb::Value(mdb::DateTime{mdb::jetDays(*time)});
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE would otherwise refuse a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12a" stops at 'a', and "abc" stops at its first character.
  // The finite test refuses "inf" and "nan", which strtod accepts.
  if (*end || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

void place(std::vector<Cell>& cells, std::size_t column, Cell cell, const std::string& file) {
  // Tested before the resize, so that a huge column number can't make the row allocate that many
  // cells. `column` counts from 0, hence the - 1 in the message.
  if (column >= kMaxColumns)
    throw SheetError(mdb::words(tr_("'%s' is damaged: a cell lies beyond column %s."), file.c_str(),
                                columnName(kMaxColumns - 1).c_str()));
  if (cells.size() <= column) cells.resize(column + 1);
  // A second cell for the same column replaces the first.
  cells[column] = std::move(cell);
}

[[noreturn]] void tooMuchText(const std::string& file, const std::string& sheet, std::uint32_t row,
                              bool cell) {
  throw SheetError(mdb::words(cell ? tr_("Sheet '%s' of '%s' holds more than 1 MiB of text in one "
                                         "cell (row %s), which no question list does; examdb "
                                         "reads no further.")
                                   : tr_("Sheet '%s' of '%s' holds more than 16 MiB of text in one "
                                         "row (row %s), which no question list does; examdb reads "
                                         "no further."),
                              sheet.c_str(), file.c_str(), std::to_string(row).c_str()));
}

[[noreturn]] void mergedCells(const std::string& file, const std::string& sheet,
                              const std::string& where) {
  throw SheetError(mdb::words(tr_("Sheet '%s' of '%s' has merged cells (%s); unmerge them so that "
                                  "each value stands in its own cell, one question a row."),
                              sheet.c_str(), file.c_str(), where.c_str()));
}

[[noreturn]] void noSheet(const std::string& file, const std::string& wanted,
                          const std::vector<std::string>& names) {
  if (names.empty()) throw SheetError(mdb::words(tr_("'%s' has no sheet."), file.c_str()));
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
  throw SheetError(mdb::words(tr_("'%s' has no sheet '%s'; its sheets are %s."), file.c_str(),
                              wanted.c_str(), list.c_str()));
}

}  // namespace examdb::sheet
