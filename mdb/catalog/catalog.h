#pragma once
// The catalog (MSysObjects, whose definition starts on page 2): the user tables and where
// their definitions start. Reading, writing and the check all read it here, each through
// what holds its pages: the file itself, or a write's cache of pages it may have changed.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/format.h"
#include "mdb/format/table_def.h"

namespace mdb {

class Codepage;

// Where pages come from, and how to read what they hold.
struct PageSource {
  PageReader read;  // throws Corrupt for a page past the end of the file
  std::uint32_t pageCount = 0;
  const fmt::Layout* layout = nullptr;
  Format format = Format::Jet4;
  const Codepage* codepage = nullptr;  // Jet 3 text; Jet 4 names are UCS-2
};

struct CatalogEntry {
  std::string name;
  std::uint32_t definitionPage = 0;
  std::int32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t row = 0;  // the catalog row's slot (page << 8 | slot); 0: not known
};

// The bytes of a moved row, from the pointer its slot holds, read into `buffer`. Throws
// Corrupt for a broken pointer or a loop.
ByteView followMoved(const PageSource& source, std::uint32_t pointer,
                     std::vector<std::uint8_t>& buffer);

// The bytes of the row whose slot is `pointer` (page << 8 | slot), a moved row's pointers
// followed, read into `buffer`. Returns false when the slot is deleted or missing. Throws
// Corrupt for a pointer past the end of the file or a loop.
bool rowAt(const PageSource& source, std::uint32_t pointer, std::vector<std::uint8_t>& buffer,
           ByteView& row);

// Every page the table's usage map marks as its own, ascending, within the file.
std::vector<std::uint32_t> tablePages(const PageSource& source, const StoredTable& table);

// User tables in catalog order: objects of the table type whose flags mark no system
// object and whose names do not begin with "MSys" (which Access keeps as system objects
// whatever their flags, as MSysCompactError). With `system`, every table. Throws Corrupt
// where the catalog does not hold together.
std::vector<CatalogEntry> readCatalog(const PageSource& source, bool system = false);

// The entry named `name` under the rule Access has for object names (names.h). Throws
// Error ("Could not find the input table or query 'x'. Make sure it exists and that its
// name is spelled correctly.") when there is none.
const CatalogEntry& findTable(const std::vector<CatalogEntry>& catalog, std::string_view name);

// The definition `entry` names, with the catalog's spelling of its name; a calculated
// column takes the kind of its values from the table's properties (format/ace.h) where
// the entry knows its catalog row. Throws Corrupt.
StoredTable loadTable(const PageSource& source, const CatalogEntry& entry);

}  // namespace mdb
