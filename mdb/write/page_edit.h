#pragma once
// What the writer's files share: bounds-checked byte access, the parsed forms of data,
// usage map and index pages, and their packing back into page bytes. Pages are edited
// through a Pages cache (write/pages.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/format.h"
#include "mdb/format/table_def.h"
#include "mdb/write/pages.h"

namespace mdb::wr {

std::uint16_t get16(const ByteVec& p, std::size_t at);  // throws Error past the end
std::uint32_t get32(const ByteVec& p, std::size_t at);  // throws Error past the end
void set16(ByteVec& p, std::size_t at, std::uint16_t v);
void set32(ByteVec& p, std::size_t at, std::uint32_t v);
std::uint32_t getBe32(const ByteVec& p, std::size_t at);
void putBe32(ByteVec& p, std::uint32_t v);

[[noreturn]] void damaged(const std::string& what);

struct Geometry {
  bool jet4;
  std::size_t ps;
  const fmt::Layout& layout() const { return jet4 ? fmt::kJet4 : fmt::kJet3; }
  std::size_t rowCountAt() const { return layout().dataRowCount; }
  std::size_t offsetsAt() const { return layout().dataRowOffsets; }
  std::size_t idxPrev() const { return jet4 ? 12 : 8; }
  std::size_t idxNext() const { return jet4 ? 16 : 12; }
  std::size_t idxTail() const { return jet4 ? 20 : 16; }
  std::size_t idxPrefix() const { return jet4 ? 24 : 20; }
  std::size_t idxLevel() const { return jet4 ? 26 : 21; }
  std::size_t idxMask() const { return jet4 ? 0x1B : 0x16; }
  std::size_t idxFirst() const { return jet4 ? 0x1E0 : 0xF8; }
};
Geometry geo(Pages& p);

// ---- data pages ----

struct DataRows {
  std::vector<std::uint16_t> flags;
  std::vector<ByteVec> rows;
};

// The page's rows, their bounds checked by the reader's view of data pages.
DataRows parseData(const Geometry& g, const ByteVec& p);
std::size_t dataUsed(const Geometry& g, const DataRows& d);
// Writes `d` into `p` (keeping the header), rows packed from the page end.
void storeData(const Geometry& g, const DataRows& d, ByteVec& p);
// A data or long value page is full when it cannot take a row of `leastRow` bytes; its
// bit in the free-space map is cleared then.
bool pageFull(const Geometry& g, const ByteVec& p, std::size_t leastRow);
constexpr std::size_t kLeastLongValueRow = 1;

std::uint32_t pointer(RowPointer r);
RowPointer fromPointer(std::uint32_t v);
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

IndexPage parseIndex(const Geometry& g, const ByteVec& p);
// Bytes every entry after the first shares with the first (stored once).
std::size_t sharedPrefix(const IndexPage& ip, bool jet4);
std::size_t indexBytes(const IndexPage& ip, bool jet4);
bool indexFits(const Geometry& g, const IndexPage& ip);
void storeIndex(const Geometry& g, const IndexPage& ip, std::uint32_t owner, ByteVec& p);
ByteVec nodeKey(const ByteVec& e);
std::uint32_t nodeChild(const ByteVec& e);
ByteVec nodeEntry(ByteVec key, std::uint32_t child);
ByteVec leafEntry(ByteVec key, RowPointer at);
ByteVec keyOf(const ByteVec& leaf);
std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root);

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages);

}  // namespace mdb::wr
