#include "tools/examdb/io/sheet/cells.h"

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
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

void place(std::vector<Cell>& cells, std::size_t column, Cell cell, const std::string& file) {
  if (column >= kMaxColumns)
    throw SheetError(inQuotes(file) + " is damaged: a cell lies beyond column " +
                     columnName(kMaxColumns - 1) + ".");
  if (cells.size() <= column) cells.resize(column + 1);
  cells[column] = std::move(cell);
}

[[noreturn]] void tooMuchText(const std::string& file, const std::string& sheet, std::uint32_t row,
                              bool cell) {
  throw SheetError("Sheet '" + sheet + "' of " + inQuotes(file) + " holds more than " +
                   (cell ? "1 MiB of text in one cell" : "16 MiB of text in one row") + " (row " +
                   std::to_string(row) +
                   "), which no question list does; examdb reads no further.");
}

[[noreturn]] void mergedCells(const std::string& file, const std::string& sheet,
                              const std::string& where) {
  throw SheetError("Sheet '" + sheet + "' of " + inQuotes(file) + " has merged cells (" + where +
                   "); unmerge them so that each value stands in its own cell, one question a "
                   "row.");
}

[[noreturn]] void noSheet(const std::string& file, const std::string& wanted,
                          const std::vector<std::string>& names) {
  if (names.empty()) throw SheetError(inQuotes(file) + " has no sheet.");
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
  throw SheetError(inQuotes(file) + " has no sheet '" + wanted + "'; its sheets are " + list + ".");
}

}  // namespace examdb::sheet
