#pragma once
// Making new databases and tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mdb/value.h"

namespace mdb {

struct NewColumn {
  std::string name;
  Kind kind = Kind::Text;  // Text, Memo, Byte, Integer, Long, Double, DateTime, Currency, Boolean
  std::uint16_t length = 255;  // Text: characters (1..255); ignored otherwise
  bool autoNumber = false;     // Long only: takes the table's next value on append
};

struct NewTable {
  std::string name;
  std::vector<NewColumn> columns;
  std::optional<std::size_t> primaryKey;  // position in columns of a one-column primary key
};

namespace wr {
class Pages;
}

// Fills a new database before it gets its name (the rows of an import), in the write that
// makes it.
using FillNewDatabase = std::function<void(wr::Pages&)>;

// Writes a new Jet 4 database holding `tables` at `path`, filled by `fill` if given. The
// file appears whole, rows included, or not at all. Throws Error when `path` exists or
// cannot be written, when a Jet program holds a lock file at its lock file's name
// (write/jet_refusal.h), when a table description is invalid, or as `fill` throws.
void createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                    const FillNewDatabase& fill = {});

namespace wr {
// Adds an empty table to the database of `pages` (catalog row, definition, maps, index).
// REQUIRES: the caller holds the write lock; commit follows. Throws Error when the name
// is taken or the catalog cannot take a row.
void addTable(Pages& pages, const NewTable& table);
}  // namespace wr

}  // namespace mdb
