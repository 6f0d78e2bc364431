#pragma once
// examdb export as CSV.

#include <cstddef>
#include <cstdio>
#include <string>

#include "mdb/database.h"
#include "pgsource/source.h"

namespace examdb {

// Writes table `table` of `db` as CSV to `out`, after a UTF-8 byte order mark when `bom`;
// returns the rows written. Row by row to the output, no row kept once written. Throws
// std::runtime_error when the output cannot be written.
std::size_t writeCsv(pgsource::Source& db, const std::string& table, std::FILE* out, bool bom);

}  // namespace examdb
