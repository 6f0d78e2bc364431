#pragma once
// Reading a spreadsheet's rows: Office Open XML workbooks (.xlsx, as Excel and LibreOffice
// save them) and OpenDocument spreadsheets (.ods). The zip archive is read with libzip and
// each part's XML with expat, one chunk at a time: a sheet is never held whole, only the
// rows not yet taken and, for .xlsx, the workbook's shared strings.
//
// Every failure (not a workbook, a damaged archive, malformed XML, a part that unpacks to
// far more than the file's size) throws SheetError with one plain sentence that names the
// file as the caller called it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/value.h"

namespace examdb::sheet {

struct SheetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a file's first bytes say it is.
enum class Container {
  Other,  // not a workbook (CSV text, say)
  Zip,    // a zip archive: .xlsx, .ods, or another kind of document
  Ole,    // an OLE compound file: .xls, or a password-protected workbook
};
Container containerOf(std::string_view firstBytes);
inline constexpr std::size_t kSniffBytes = 8;

// An archive may unpack to at most this many times its own size (and 1 MiB at least)
// before reading stops: spreadsheets compress their XML about ten to one.
inline constexpr std::uint64_t kMaxUnpackRatio = 100;

struct Cell {
  enum class Type : std::uint8_t { Empty, Text, Number, Date, Boolean, Error };
  Type type = Type::Empty;
  // What the sheet shows: the text, or a number with its number format applied.
  std::string shown;
  // The value in a form examdb's import reads: the text itself; a number in its shortest
  // decimal form ("7", "0.25"); a date as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"; a boolean
  // as "true" or "false"; an error as shown ("#DIV/0!").
  std::string value;
  // The value itself, as import takes it: a number as a double, a date of the years 100 to
  // 9999 as a DateTime, a boolean as a bool. Null for text, an error, and a date Jet cannot
  // hold: `value` is their text.
  mdb::Value typed;
  bool empty() const { return type == Type::Empty; }
};

struct Row {
  std::uint32_t number = 0;  // 1 for the sheet's first row
  std::vector<Cell> cells;   // from column A; trailing empty cells left out
};

class Workbook {
 public:
  // Opens the workbook in the file at `path`, or held in `bytes`; `name` is how messages
  // call the file. Throws SheetError when it is not an .xlsx or .ods workbook or cannot be
  // read, naming an .xls or encrypted workbook as such.
  static std::unique_ptr<Workbook> open(const std::string& path, const std::string& name);
  // The same from the file open at `fd`, which must be able to seek; the workbook reads it
  // through a descriptor of its own, so `fd` stays the caller's.
  static std::unique_ptr<Workbook> openDescriptor(int fd, const std::string& name);
  static std::unique_ptr<Workbook> fromBytes(std::string bytes, const std::string& name);
  virtual ~Workbook() = default;

  virtual const char* kind() const = 0;  // "xlsx" or "ods"
  // Chooses the sheet to read: the first when `name` is empty. Throws SheetError naming
  // the sheets there are when none is called `name`. Called once, before next().
  virtual void selectSheet(const std::string& name) = 0;
  const std::string& sheetName() const { return sheet_; }
  // The next row that holds at least one cell with a value; false after the last.
  // Repeated rows come one by one, hidden rows like any other. Throws SheetError for
  // malformed input and for merged cells.
  virtual bool next(Row& row) = 0;
  // How far through the sheet's XML the reading is, for a progress display.
  virtual std::uint64_t bytesDone() const = 0;
  virtual std::uint64_t bytesTotal() const = 0;

 protected:
  std::string sheet_;

 private:
  std::shared_ptr<const std::string> held_;  // the bytes of fromBytes, read in place
};

// The columns' letters: 0 -> "A", 26 -> "AA".
std::string columnName(std::size_t column);

}  // namespace examdb::sheet
