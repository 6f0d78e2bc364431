#pragma once
// Import's rows from CSV text.

#include <memory>
#include <string>

#include "tools/examdb/io/rows.h"

namespace examdb {

// The rows of `utf8`, the whole of a CSV file's text already decoded (so a file in another
// encoding than the one given fails with nothing created or changed); `name` is how
// messages call the file. Throws std::runtime_error when the text is empty.
std::unique_ptr<RowSource> csvRows(std::string utf8, const std::string& name);

}  // namespace examdb
