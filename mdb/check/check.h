#pragma once
// The consistency check behind `examdb check`.

#include <string>
#include <vector>

#include "mdb/file/page_file.h"

namespace mdb::check {

// Consistency check: page maps, row counts and indexes against the rows. Returns plain
// descriptions of every problem found (empty when the file is consistent).
std::vector<std::string> checkFile(PageFile& file);

}  // namespace mdb::check
