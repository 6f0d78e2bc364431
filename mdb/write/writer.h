#pragma once
// Writing single rows, called by the snapshot recordset. Each call takes the file's
// write lock for its own duration only.

#include <cstdint>
#include <vector>

#include "mdb/format/table_def.h"
#include "mdb/rows.h"
#include "mdb/value.h"

namespace mdb {

class DatabaseImpl;

struct WrittenRow {
  std::uint32_t locator = 0;  // data pointer (page << 8 | slot) of the row's slot
  std::vector<Value> values;  // every column as now stored
};

// Writes `assignments` into the row whose slot is `locator`. Optimistic: under the lock
// the row is read again and written only if it still holds `snapshotRow` (the values
// the caller's snapshot has for every column); otherwise throws Error and writes nothing.
// REQUIRES: every assignment names an updatable column of `table`.
WrittenRow updateRow(DatabaseImpl& db, const StoredTable& table, std::uint32_t locator,
                     const std::vector<Value>& snapshotRow,
                     const std::vector<Assignment>& assignments);

// Appends a row holding `assignments`; auto-numbers take their next value, other columns
// are null.
WrittenRow appendRow(DatabaseImpl& db, const StoredTable& table,
                     const std::vector<Assignment>& assignments);

}  // namespace mdb
