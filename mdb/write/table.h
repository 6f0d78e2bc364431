#pragma once
// A table as the writer reads it, through the pages of one write: its definition, its
// rows and its index entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdb/format/table_def.h"
#include "mdb/row_encode.h"
#include "mdb/value.h"
#include "mdb/write/pages.h"

namespace mdb {
class Codepage;
}

namespace mdb::wr {

struct IndexInfo {
  std::string name;
  std::vector<std::pair<std::uint16_t, bool>> columns;  // column number, ascending
  std::uint32_t root = 0;
  std::uint8_t flags = 0;  // 0x01 unique, 0x02 ignore nulls
  bool primary = false;
};

struct TableInfo {
  std::string name;
  std::uint32_t page = 0;  // definition page
  RowLayout layout;
  std::vector<IndexInfo> indexes;          // real indexes (each has pages of its own)
  std::uint32_t usedMap = 0, freeMap = 0;  // row pointers of the usage maps
  std::uint32_t rowCount = 0;
  std::uint32_t autoNumber = 0;                             // last auto-number given
  std::vector<LongValueMaps> longValueMaps;                 // of the columns the definition lists
  const ColumnLayout* column(std::string_view name) const;  // nullptr if none
};

std::vector<std::pair<std::string, std::uint32_t>> listTables(Pages& pages);  // user tables
// Throws Error when there is no user table of that name (compared without regard to case).
TableInfo loadTable(Pages& pages, std::string_view name);
TableInfo loadTableAt(Pages& pages, std::uint32_t definitionPage, std::string name);

// Pages the usage map at `mapPointer` marks.
std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t mapPointer);

// Live rows of a table in page order: place and bytes (lookups followed).
struct StoredRow {
  RowPointer at;     // the slot that names the row
  RowPointer where;  // where its bytes are (differs after a move)
  ByteVec bytes;
};
std::vector<StoredRow> scanRows(Pages& pages, const TableInfo& table);
// The row at `at`, following a move. Throws Error when the slot is deleted or empty.
StoredRow readRow(Pages& pages, const TableInfo& table, RowPointer at);

// A column's value in a parsed row (memos and long binaries read from their pages).
Value columnValue(Pages& pages, const TableInfo& table, const RawRow& row, const ColumnLayout& col,
                  const Codepage& cp);

// The full key of `index` for a row (nullopt: a key the engine cannot encode; `why` says).
std::optional<ByteVec> indexKey(const TableInfo& table, const IndexInfo& index,
                                const std::vector<Value>& valuesByColumn, std::string* why);

// Index entries in leaf order: key bytes and row pointer.
std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const TableInfo& table,
                                                         const IndexInfo& index);

}  // namespace mdb::wr
