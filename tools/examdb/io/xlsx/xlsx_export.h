#pragma once
// examdb export as an .xlsx workbook.

#include <cstddef>
#include <string>

#include "mdb/database.h"
#include "pgsource/source.h"
#include "tools/examdb/io/output_file.h"

namespace examdb {

// Writes table `table` of `db` as a workbook to `out`; returns the rows written. The rows
// are read from a snapshot, so no writer waits on the workbook being put together.
std::size_t exportWorkbook(pgsource::Source& db, const std::string& table, OutputFile& out);

}  // namespace examdb
