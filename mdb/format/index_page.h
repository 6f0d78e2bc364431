#pragma once
// An index page (format.h has its bytes) in a form to edit: its entries whole, the prefix
// they share with the first expanded, and their packing back into page bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/format.h"
#include "mdb/format/page.h"

namespace mdb {

struct IndexPage {
  std::uint8_t type = fmt::kPageIndexLeaf;
  std::uint32_t owner = 0, prev = 0, next = 0, tail = 0;
  std::uint8_t level = 0;
  std::vector<ByteVec> entries;
};

// Throws Corrupt when the page is not an index page or its entries do not hold together.
IndexPage parseIndex(const fmt::Layout& layout, const ByteVec& page);
// Bytes every entry after the first shares with the first (stored once).
std::size_t sharedPrefix(const fmt::Layout& layout, const IndexPage& ip);
// Bytes the entries take on the page.
std::size_t indexBytes(const fmt::Layout& layout, const IndexPage& ip);
bool indexFits(const fmt::Layout& layout, const IndexPage& ip);
// REQUIRES: indexFits(layout, ip). Rewrites the whole page, owned by `owner`.
void storeIndex(const fmt::Layout& layout, const IndexPage& ip, std::uint32_t owner, ByteVec& page);

// Entries: a node's key and child, a leaf's key and row.
ByteVec nodeKey(const ByteVec& entry);
std::uint32_t nodeChild(const ByteVec& entry);
ByteVec nodeEntry(ByteVec key, std::uint32_t child);
ByteVec leafEntry(ByteVec key, RowPointer at);
ByteVec keyOf(const ByteVec& leaf);
RowPointer leafRow(const ByteVec& leaf);  // throws Corrupt for an entry cut short

}  // namespace mdb
