#pragma once
// What the .xlsx and .ods readers share: a sheet's bounds, the cells they make, the queue
// of rows not yet taken, and the refusals both word alike.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {

inline constexpr std::size_t kMaxColumns = 16384;   // Excel's and LibreOffice's widest sheet
inline constexpr std::uint32_t kMaxRows = 1048576;  // and longest
// Text a cell, and a row, may hold before reading stops: far more than any question (Excel
// keeps 32,767 characters in a cell), and a bound on what a few bytes of XML can make
// (a repeated cell, an ODF run of spaces, a shared string used in every cell).
inline constexpr std::size_t kMaxCellText = std::size_t{1} << 20;
inline constexpr std::size_t kMaxRowText = std::size_t{16} << 20;

std::string inQuotes(const std::string& name);

Cell textCell(std::string text);
Cell booleanCell(bool v, std::string shown);
std::optional<double> parseNumber(const std::string& text);
// A date cell's value: `time` as a DateTime when Jet holds it (the years 100 to 9999), else
// null, so that import reads the cell's text and refuses it as it refuses such text.
mdb::Value dateValue(const std::optional<mdb::CivilTime>& time);

// Rows waiting to be taken, a repeated row once with its count.
class RowQueue {
 public:
  void push(std::uint32_t number, std::vector<Cell> cells, std::uint32_t repeat = 1) {
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    if (cells.empty() || repeat == 0) return;
    queue_.push_back({number, repeat, std::move(cells)});
  }
  bool pop(Row& row) {
    if (queue_.empty()) return false;
    Waiting& w = queue_.front();
    row.number = w.number++;
    if (--w.repeat == 0) {
      row.cells = std::move(w.cells);
      queue_.pop_front();
    } else {
      row.cells = w.cells;
    }
    return true;
  }
  bool empty() const { return queue_.empty(); }

 private:
  struct Waiting {
    std::uint32_t number, repeat;
    std::vector<Cell> cells;
  };
  std::deque<Waiting> queue_;
};

// Places a cell at `column` of `cells`, with empty cells before it.
void place(std::vector<Cell>& cells, std::size_t column, Cell cell, const std::string& file);

// Throws SheetError naming the row of `sheet` where a cell (`cell`) or the row holds more
// text than kMaxCellText or kMaxRowText.
[[noreturn]] void tooMuchText(const std::string& file, const std::string& sheet, std::uint32_t row,
                              bool cell);
inline void checkText(std::size_t bytes, const std::string& file, const std::string& sheet,
                      std::uint32_t row, bool cell) {
  if (bytes > (cell ? kMaxCellText : kMaxRowText)) tooMuchText(file, sheet, row, cell);
}

[[noreturn]] void mergedCells(const std::string& file, const std::string& sheet,
                              const std::string& where);
[[noreturn]] void noSheet(const std::string& file, const std::string& wanted,
                          const std::vector<std::string>& names);

}  // namespace examdb::sheet
