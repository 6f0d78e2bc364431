#pragma once
// Visiting every live row of a table, in the order its pages hold them.

#include <cstdint>
#include <functional>
#include <span>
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

// Reads `pages` (as DatabaseImpl::tablePages gives them) in runs of consecutive pages, up
// to 32 (128 KB, which the processor's cache holds while they are used) with one call, and
// hands each page to `f(number, page)`; `page` is valid only during the call. Stops and
// returns false as soon as `f` does. Throws Corrupt when a page lies past the end of the
// file.
bool forEachPage(
    const DatabaseImpl& db, const std::vector<std::uint32_t>& pages,
    const std::function<bool(std::uint32_t number, std::span<const std::uint8_t> page)>& f);

// Decodes every live row of `table` into `sink` (with endRow after each), in the order
// scanRows visits them, which is a snapshot's order. REQUIRES: the read lock is held.
// Throws Corrupt where a row or page does not hold together.
void readRows(const DatabaseImpl& db, const StoredTable& table, TableSink& sink);

}  // namespace mdb
