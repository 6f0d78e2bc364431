#pragma once
// Reading the pages of one write (write/pages.h) as the writer's files need them: the
// geometry of the file, rows found by pointer, the leftmost leaf of an index, page reads
// for the format's parsers. The pages' bytes are format/'s (page.h, index_page.h); usage
// maps are write/maps.h.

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

ByteVec rowBytesInWrite(Pages& pages, RowPointer r);

// ---- index pages ----

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root);

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages);

}  // namespace mdb::wr
