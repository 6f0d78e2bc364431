#include "tools/examdb/io/table_files.h"

#include <cstdio>

#include "tools/examdb/io/csv/csv_export.h"
#include "tools/examdb/io/xlsx/xlsx_export.h"

namespace examdb {

std::optional<OutputFormat> outputFormatNamed(std::string_view name) {
  if (name == "csv") return OutputFormat::Csv;
  if (name == "xlsx") return OutputFormat::Xlsx;
  return std::nullopt;
}

std::size_t writeTable(pgsource::Source& db, const std::string& table, OutputFormat format,
                       OutputFile* out, bool bom) {
  switch (format) {
    case OutputFormat::Xlsx:
      return exportWorkbook(db, table, *out);
    case OutputFormat::Csv:
      break;
  }
  return writeCsv(db, table, out ? out->stream() : stdout, bom);
}

}  // namespace examdb
