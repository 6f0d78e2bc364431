#pragma once
// Making new databases.

#include <functional>
#include <string>
#include <vector>

#include "mdb/database_write.h"
#include "mdb/schema.h"

namespace mdb {

// Fills a new database before it gets its name (the rows of an import), in the write that
// makes it.
using FillNewDatabase = std::function<void(DatabaseWrite&)>;

// Writes a new Jet 4 database holding `tables` at `path`, filled by `fill` if given. The
// file appears whole, rows included, or not at all. Throws Error when `path` exists or
// cannot be written, when a Jet program holds a lock file at its lock file's name
// (write/jet_refusal.h), when a table description is invalid, or as `fill` throws.
void createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                    const FillNewDatabase& fill = {});

}  // namespace mdb
