#pragma once
// Making new databases and tables, within the pages of one write.

#include <functional>
#include <string>
#include <vector>

#include "mdb/schema.h"
#include "mdb/write/pages.h"

namespace mdb::wr {

// Writes a new Jet 4 database holding `tables` at `path`, then runs `fill` on the pages of
// the write that makes it, before it gets its name; commits that write. The file appears
// whole or not at all. Throws as mdb::createDatabase (create.h) says.
void createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                    const std::function<void(Pages&)>& fill);

// Adds an empty table to the database of `pages` (catalog row, definition, maps, index).
// REQUIRES: the caller holds the write lock; commit follows. Throws Error when the name
// is taken or the catalog cannot take a row.
void addTable(Pages& pages, const NewTable& table);

}  // namespace mdb::wr
