#pragma once
// The files examdb reads rows from and writes tables into, whatever their format: import
// asks openRows (rows.h) for the rows of a CSV file or a workbook, export asks writeTable.
// Each format keeps its reader and writer in a folder of its own: csv/, xlsx/, ods/, and
// sheet/ for what the workbooks share (the zip archive, XML, the cells and rows).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mdb/database.h"
#include "mdb/words.h"
#include "pgsource/source.h"
#include "tools/examdb/io/output_file.h"
#include "tools/examdb/io/rows.h"

namespace examdb {

enum class OutputFormat { Csv, Xlsx };

// The format called `name` ("csv", "xlsx"); nullopt for any other.
std::optional<OutputFormat> outputFormatNamed(std::string_view name);
// The formats export writes, for a sentence: shown through tr_().
inline constexpr const char* kOutputFormatNames = trLater_("csv or xlsx");

// Writes table `table` of `db` in `format` and returns the rows written: CSV to `out`'s
// stream, or to stdout when `out` is null, after a UTF-8 byte order mark when `bom`; a
// workbook to `out`. REQUIRES: `out` for a workbook.
std::size_t writeTable(pgsource::Source& db, const std::string& table, OutputFormat format,
                       OutputFile* out, bool bom);

}  // namespace examdb
