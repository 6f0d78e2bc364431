#pragma once
// Import's rows from a workbook's sheet: the header's checks a sheet allows (a title above
// it, no header at all), and each field as the cell's value or the text it shows.

#include <memory>
#include <string>

#include "tools/examdb/io/rows.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb {

// The rows of sheet `sheet` of `book` (the first when empty); `name` is how messages call
// the file.
std::unique_ptr<RowSource> sheetRows(std::unique_ptr<sheet::Workbook> book, const std::string& name,
                                     const std::string& sheet);

}  // namespace examdb
