#pragma once
// A table as the writer reads it, through the pages of one write: the catalog, the
// table's definition (the model every layer shares, format/table_def.h), its rows and its
// index entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdb/catalog/catalog.h"
#include "mdb/format/row_encode.h"
#include "mdb/format/table_def.h"
#include "mdb/value.h"
#include "mdb/write/pages.h"

namespace mdb {
class Codepage;
}

namespace mdb::wr {

// The pages of this write as the catalog reader takes them. REQUIRES: `pages` outlives it.
PageSource pageSource(Pages& pages);

// User tables, read through this write's pages (catalog/catalog.h).
std::vector<CatalogEntry> listTables(Pages& pages);
// Throws Error when there is no user table of that name (names.h).
StoredTable tableInWrite(Pages& pages, std::string_view name);
StoredTable tableInWriteAt(Pages& pages, std::uint32_t definitionPage, std::string name);

// Pages the usage map at `mapPointer` marks.
std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t mapPointer);

// Live rows of a table in page order: place and bytes (lookups followed).
struct StoredRow {
  RowPointer at;     // the slot that names the row
  RowPointer where;  // where its bytes are (differs after a move)
  ByteVec bytes;
};
std::vector<StoredRow> rowsInWrite(Pages& pages, const StoredTable& table);
// The row at `at`, following a move. Throws Error when the slot is deleted or empty.
StoredRow readRow(Pages& pages, const StoredTable& table, RowPointer at);

// Whether every row at `rows` holds in `now` every value it holds in `written` (a write's
// own pages), found where readers find it: false where `now` has no such row.
bool rowsHold(Pages& written, Pages& now, const StoredTable& table,
              const std::vector<RowPointer>& rows);

// Column `column`'s value in a parsed row (memos and long binaries read from their pages).
Value columnValue(Pages& pages, const StoredTable& table, const RawRow& row, std::size_t column,
                  const Codepage& cp);

// The full key of `index` for a row (nullopt: a key the engine cannot encode; `why` says).
std::optional<ByteVec> indexKey(const StoredTable& table, const RealIndex& index,
                                const std::vector<Value>& valuesByColumn, std::string* why);

// Index entries in leaf order: key bytes and row pointer.
std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const RealIndex& index);

}  // namespace mdb::wr
