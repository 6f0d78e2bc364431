#pragma once
// A table's definition as stored: the public TableDef plus where each column lives in a
// row, its indexes' pages and where the table keeps its page maps. The one model of a
// table that reading, writing and the check share.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/format.h"
#include "mdb/schema.h"

namespace mdb {

class Codepage;

struct ColumnPlace {
  std::uint16_t number = 0;       // bit in the null mask; counts deleted columns
  std::uint16_t varIndex = 0;     // entry in the variable offset table (variable columns)
  std::uint16_t fixedOffset = 0;  // from the start of the fixed area (fixed columns)
  std::uint16_t byteLength = 0;   // length as stored (Jet 4 text: bytes, not characters)
  std::uint16_t id = 0;           // the column's creation id
  std::uint8_t flags = 0;
  std::uint8_t extraFlags = 0;
  bool compressedText = false;  // Jet 4: text may be stored compressed
  bool calculated = false;      // ACE: the value is stored wrapped (format.h)
  // Jet 4 text and memo: the sort order its index keys follow (format.h): locale 1033
  // version 0 is Jet 4's "General Legacy", version 1 Access 2010's "General".
  std::uint16_t sortLocale = 0;
  std::uint8_t sortVersion = 0;
  std::uint32_t complexId = 0;  // ACE complex columns: the key into MSysComplexColumns
};

// An index with pages of its own. Logical indexes (TableDef::indexes) name one each; a
// relationship's index only borrows another table's.
struct RealIndex {
  std::vector<IndexColumn> columns;  // positions in TableDef::columns, by column number
  std::uint32_t usedPages = 0;
  std::uint32_t firstPage = 0;  // the root page
  std::uint8_t flags = 0;       // fmt::kIdxUnique, kIdxIgnoreNulls, kIdxRequired
  std::string name;             // of the first of the table's own logical indexes over it
  bool primary = false;         // a primary key is over it
  bool unique() const { return primary || (flags & fmt::kIdxUnique) != 0; }
};

struct LogicalIndex {
  std::uint32_t number = 0;
  std::uint32_t realNumber = 0;  // which RealIndex holds its keys
  std::uint8_t type = 0;         // 1 primary key, 2 foreign key
};

// The page maps of one long value column: the pages holding its values, and of those the
// ones with room left. Data pointers to usage map rows.
struct LongValueMaps {
  std::uint16_t column = 0;  // column number
  std::uint32_t usedPages = 0;
  std::uint32_t freePages = 0;
};

struct StoredTable {
  Format format = Format::Jet4;
  bool ace = false;  // in an ACE file (whose descending decimals are keyed anew); set by writers
  TableDef def;
  std::vector<ColumnPlace> places;     // parallel to def.columns
  std::uint16_t maxColumns = 0;        // columns a row may hold, deleted ones included
  std::uint16_t varColumns = 0;        // variable slots, deleted ones included
  std::uint16_t fixedColumns = 0;      // fixed columns now defined
  std::uint32_t nextAutoNumber = 0;    // the last auto-number given (the next is one more)
  std::uint32_t usedPagesPointer = 0;  // data pointer to the usage map row
  std::uint32_t freePagesPointer = 0;
  std::uint8_t tableType = 0;
  std::vector<RealIndex> realIndexes;
  std::vector<LogicalIndex> logicalIndexes;    // parallel to def.indexes
  std::vector<std::uint32_t> definitionPages;  // every page the definition spans
  std::vector<LongValueMaps> longValueMaps;    // where the definition lists them
};

// The position in def.columns of the column named `name` (names.h), or -1.
int columnNamed(const StoredTable& table, std::string_view name);

using PageReader = std::function<void(std::uint32_t page, std::span<std::uint8_t> out)>;

// Reads the definition starting at `page`, following its continuation pages (at most
// `pageCount` of them). Names are decoded with `codepage` (Jet 3) or as UCS-2 (Jet 4).
// Throws Corrupt on any inconsistency.
StoredTable readTableDef(const PageReader& read, std::uint32_t page, std::uint32_t pageCount,
                         const fmt::Layout& layout, const Codepage& codepage);

}  // namespace mdb
