#pragma once
// The consistency check behind `examdb check`.

#include <string>
#include <vector>

#include "mdb/file/page_file.h"

namespace mdb::check {

// Consistency check: page maps, row counts and indexes against the rows. Returns plain
// descriptions of every problem found (empty when the file is consistent): what can mislead
// a reader or a writer. Untidiness that misleads neither (a page the free-space map lists
// with no room left, as other writers leave it: every writer looks for room itself) goes
// to `notes` where given.
std::vector<std::string> checkFile(PageFile& file, std::vector<std::string>* notes = nullptr);

}  // namespace mdb::check
