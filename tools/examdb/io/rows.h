#pragma once
// Where import's rows come from: a CSV file, or a sheet of an .xlsx or .ods workbook. Both
// give a header row of column names and then rows of fields, a missing value as nullopt,
// so one loop matches and appends them whatever the file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mdb/value.h"
#include "tools/examdb/io/csv/text_input.h"

namespace examdb {

using Fields = std::vector<std::optional<std::string>>;

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The header row; throws std::runtime_error when there is none.
  virtual Fields header() = 0;
  // A sheet's checks of the header against the table, before the names are matched one by
  // one: it tells a missing header row or several header rows from a misspelt name.
  virtual void checkHeader(const Fields&, const std::string& /*table*/,
                           const std::function<bool(const std::string&)>& /*isColumn*/) {}
  // Which fields want the cell's value (number, date and yes/no columns) rather than the
  // text it shows (text columns); CSV has only text.
  virtual void wantValues(std::vector<bool>) {}
  // The next row; false after the last.
  virtual bool next(Fields& row) = 0;
  // The value itself of field `field` of the row last read, where the input has one for a
  // field wantValues asked for (a sheet's number, date or yes/no cell): import converts it
  // to the column's kind, and names it by the field's text when it cannot. Null where the
  // field is text only.
  virtual const mdb::Value* typed(std::size_t /*field*/) const { return nullptr; }
  // False where an empty field and an empty text are one (a sheet's empty cell): a
  // comparison with the bank's rows then takes an empty text for no value.
  virtual bool tellsEmptyFromNull() const { return true; }
  // Where the last row read starts, for messages: "line 3" of CSV, "row 3" of a sheet.
  virtual std::string where() const = 0;
  virtual std::string headerWhere() const = 0;
  // How far through the input the reading is, for a progress display.
  virtual std::uint64_t done() const = 0;
  virtual std::uint64_t total() const = 0;
};

// The rows of the file at `path`: a workbook when its content says so (whatever its
// name), CSV text in `encoding` otherwise. `sheet` names the sheet to read; empty for the
// first. Throws std::runtime_error naming the file when it cannot be read, and for a
// workbook given an encoding or CSV given a sheet.
std::unique_ptr<RowSource> openRows(const std::string& path, std::optional<Encoding> encoding,
                                    const std::string& sheet);

}  // namespace examdb
