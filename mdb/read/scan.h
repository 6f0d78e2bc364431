#pragma once
// Visiting every live row of a table, in the order its pages hold them.

#include <cstdint>
#include <functional>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/table_def.h"

namespace mdb {

class DatabaseImpl;
class TableSink;

// Calls `f(locator, row)` for each live row on the table's data pages; `locator` is the
// data pointer (page << 8 | slot) of the row's slot, `row` its bytes, found through
// the slot's lookup pointer when the row was moved to another page. Deleted rows are
// skipped. `row` is valid only during the call.
void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::function<void(std::uint32_t locator, ByteView row)>& f);
// The same over `pages`, the table's pages as DatabaseImpl::tablePages gives them.
void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::vector<std::uint32_t>& pages,
              const std::function<void(std::uint32_t locator, ByteView row)>& f);

// Decodes every live row of `table` into `sink` (with endRow after each), in the order
// scanRows visits them, which is a snapshot's order. REQUIRES: the read lock is held.
// Throws Corrupt where a row or page does not hold together.
void readRows(const DatabaseImpl& db, const StoredTable& table, TableSink& sink);

}  // namespace mdb
