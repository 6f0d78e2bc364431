#pragma once
// What the writer's files share: the geometry of the file, rows found by pointer, usage
// maps, index pages, all through the pages of one write (write/pages.h). The pages' bytes
// are format/'s (page.h, index_page.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/format.h"
#include "mdb/format/index_page.h"
#include "mdb/format/page.h"
#include "mdb/format/table_def.h"
#include "mdb/write/pages.h"

namespace mdb::wr {

// Throws Corrupt: the file's structure does not hold together. The engine's entry points
// turn it into "The database file '<path>' is damaged: <what>."
[[noreturn]] void damaged(const std::string& what);

// The page geometry of the file a write is on.
struct Geometry {
  bool jet4;
  std::size_t ps;
  const fmt::Layout& layout() const { return jet4 ? fmt::kJet4 : fmt::kJet3; }
  std::size_t rowCountAt() const { return layout().dataRowCount; }
  std::size_t offsetsAt() const { return layout().dataRowOffsets; }
};
Geometry geo(Pages& p);

// ---- data pages ----

ByteVec rowAt(Pages& pages, RowPointer r);

// ---- usage maps ----

struct MapRow {
  RowPointer at;
  ByteVec bytes;
};

MapRow mapRow(Pages& pages, std::uint32_t ptr);
void writeMapRow(Pages& pages, const MapRow& m);
std::size_t bitsPerMapPage(const Geometry& g);
// Sets or clears page `page`'s bit; a type 0 map too small for it becomes type 1.
void mapSet(Pages& pages, std::uint32_t ptr, std::uint32_t page, bool on);
// Marks `page` in use in the file's map of free pages (page 1, row 0).
void globalMapUse(Pages& pages, std::uint32_t page);

// ---- index pages ----

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root);

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages);

}  // namespace mdb::wr
