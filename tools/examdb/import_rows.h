#pragma once
// The rows `examdb import` reads: the file (or standard input) at `path`, in the encoding
// and sheet its options name. Shared by the import into a bank and into a server.

#include <cstddef>
#include <memory>
#include <string>

#include "tools/examdb/io/rows.h"
#include "tools/examdb/options.h"

namespace examdb {

// Throws UsageError for a repeated or unknown --encoding, a repeated --sheet; Error as
// openRows does.
std::unique_ptr<RowSource> openImportRows(const ParsedArgs& a, const std::string& path);

// The next row of `rows` that is not a blank line nor a row of empty fields (counted in
// `skipped` where given), into `row`; false at the end. Throws std::runtime_error, naming
// where, for a row whose fields are not the header's `fields`.
bool nextImportRow(RowSource& rows, Fields& row, std::size_t fields,
                   std::size_t* skipped = nullptr);

}  // namespace examdb
