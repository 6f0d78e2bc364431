#pragma once
// Usage maps through the pages of one write: the map rows that say which pages a table
// (or an index, or a long-value column) owns, and the file's own map of pages in use.

#include <cstdint>

#include "mdb/format/bytes.h"
#include "mdb/format/page.h"
#include "mdb/write/page_access.h"
#include "mdb/write/pages.h"

namespace mdb::wr {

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

}  // namespace mdb::wr
