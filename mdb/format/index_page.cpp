/*
 * Converts an index page between packed bytes and an IndexPage of whole entries, and joins or
 * splits an entry's key and trailing pointer. parseIndex finds entry bounds in a bitmap and
 * restores the prefix omitted from later entries; storeIndex reverses both. The size check and the
 * packing both take their prefix from sharedPrefix, so they agree. After changing entries, test
 * indexFits before storeIndex, which throws on overflow.
 */
#include "mdb/format/index_page.h"

#include <algorithm>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {

IndexPage parseIndex(const fmt::Layout& L, const ByteVec& p) {
  const bool jet4 = L.rowCountSize == 2;
  IndexPage ip;
  ip.type = ByteView(p).u8(0);
  ip.owner = get32(p, fmt::kPageOwner);
  if (ip.type != fmt::kPageIndexNode && ip.type != fmt::kPageIndexLeaf)
    throw Corrupt(tr_("an index page has the wrong type"));
  ip.prev = get32(p, L.indexPrev);
  ip.next = get32(p, L.indexNext);
  ip.tail = get32(p, L.indexTail);
  const std::size_t prefix = jet4 ? get16(p, L.indexPrefix) : ByteView(p).u8(L.indexPrefix);
  ip.level = ByteView(p).u8(L.indexLevel);
  ByteView(p).need(L.indexBitmap, L.indexFirstEntry - L.indexBitmap);
  // Bit k of the bitmap marks a boundary k bytes past the first entry's start, which is itself
  // implied; the last set bit ends the last entry. Bits 9 and 15 give entries at bytes 0-8 and
  // 9-14 of the entry area. No set bits means no entries.
  std::vector<std::size_t> bounds{L.indexFirstEntry};
  for (std::size_t at = L.indexBitmap; at < L.indexFirstEntry; ++at) {
    if (!p[at]) continue;
    for (int b = 0; b < 8; ++b)
      if (p[at] >> b & 1) bounds.push_back(L.indexFirstEntry + (at - L.indexBitmap) * 8 + b);
  }
  ByteVec first;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    // Bounds are gathered in ascending order, so the last test catches just bit 0, which would
    // make the first entry empty.
    if (bounds[i + 1] > L.pageSize || bounds[i + 1] > p.size() || bounds[i + 1] <= bounds[i])
      throw Corrupt(tr_("an index entry is malformed"));
    ByteVec e;
    if (i > 0) {
      if (prefix > first.size()) throw Corrupt(tr_("an index prefix is too long"));
      e.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(prefix));
    }
    e.insert(e.end(), p.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
             p.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]));
    if (i == 0) first = e;
    ip.entries.push_back(std::move(e));
  }
  return ip;
}

// Starts from the first entry's whole length and shrinks it to what each later entry matches: 7F
// 01 02 05 and 7F 01 03 09 give 2.
std::size_t sharedPrefix(const fmt::Layout& L, const IndexPage& ip) {
  if (ip.entries.size() < 2) return 0;
  const ByteVec& first = ip.entries.front();
  std::size_t n = first.size();
  for (std::size_t i = 1; i < ip.entries.size() && n > 0; ++i) {
    const ByteVec& e = ip.entries[i];
    std::size_t k = 0;
    while (k < n && k < e.size() && e[k] == first[k]) ++k;
    n = k;
  }
  // Every entry keeps at least one byte of its own so the bitmap can mark its start.
  for (const auto& e : ip.entries)
    if (n >= e.size()) n = e.size() - 1;
  // The stored prefix field is two bytes wide in one layout and one byte in the other, so a longer
  // match is cut to fit.
  return std::min<std::size_t>(n, L.rowCountSize == 2 ? 0xFFFF : 0xFF);
}

std::size_t indexBytes(const fmt::Layout& L, const IndexPage& ip) {
  const std::size_t prefix = sharedPrefix(L, ip);
  std::size_t n = 0;
  // Three 9-byte entries sharing 5 bytes take 9 + 4 + 4 = 17.
  for (std::size_t i = 0; i < ip.entries.size(); ++i)
    n += ip.entries[i].size() - (i > 0 ? prefix : 0);
  return n;
}

bool indexFits(const fmt::Layout& L, const IndexPage& ip) {
  return L.indexFirstEntry + indexBytes(L, ip) <= L.pageSize;
}

void storeIndex(const fmt::Layout& L, const IndexPage& ip, std::uint32_t owner, ByteVec& p) {
  if (!indexFits(L, ip)) throw Error("Internal error: an index page overflowed.");
  const std::size_t prefix = sharedPrefix(L, ip);
  std::fill(p.begin(), p.end(), 0);
  p[0] = ip.type;
  p[1] = 1;
  // The owner comes from the argument; ip.owner is not consulted.
  set32(p, fmt::kPageOwner, owner);
  set32(p, L.indexPrev, ip.prev);
  set32(p, L.indexNext, ip.next);
  set32(p, L.indexTail, ip.tail);
  if (L.rowCountSize == 2)
    set16(p, L.indexPrefix, static_cast<std::uint16_t>(prefix));
  else
    p[L.indexPrefix] = static_cast<std::uint8_t>(prefix);
  p[L.indexLevel] = ip.level;
  std::size_t pos = L.indexFirstEntry;
  auto mark = [&](std::size_t at) {
    const std::size_t b = at - L.indexFirstEntry;
    // A position beyond the bitmap's reach gets no bit, since setting it would overwrite entry
    // bytes.
    if (L.indexBitmap + b / 8 < L.indexFirstEntry)
      p[L.indexBitmap + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
  };
  for (std::size_t i = 0; i < ip.entries.size(); ++i) {
    if (i > 0) mark(pos);
    const std::size_t skip = i > 0 ? prefix : 0;
    std::copy(ip.entries[i].begin() + static_cast<std::ptrdiff_t>(skip), ip.entries[i].end(),
              p.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += ip.entries[i].size() - skip;
  }
  // Closes the last entry; parseIndex takes entries only between two bounds and would drop it
  // otherwise.
  if (!ip.entries.empty()) mark(pos);
  set16(p, fmt::kPageFreeSpace, static_cast<std::uint16_t>(L.pageSize - pos));
}

ByteVec nodeKey(const ByteVec& e) {
  return ByteVec(e.begin(), e.end() - 4);
}
std::uint32_t nodeChild(const ByteVec& e) {
  return getBe32(e, e.size() - 4);
}
ByteVec nodeEntry(ByteVec key, std::uint32_t child) {
  appendBe32(key, child);
  return key;
}

// Page 0x012345, row 6 appends 01 23 45 06. Big-endian order makes equal keys sort by page, then
// row, when compared as bytes; page bits above 24 are lost.
ByteVec leafEntry(ByteVec key, RowPointer at) {
  key.push_back(static_cast<std::uint8_t>(at.page >> 16));
  key.push_back(static_cast<std::uint8_t>(at.page >> 8));
  key.push_back(static_cast<std::uint8_t>(at.page));
  key.push_back(at.row);
  return key;
}

ByteVec keyOf(const ByteVec& leaf) {
  return ByteVec(leaf.begin(), leaf.end() - 4);
}

RowPointer leafRow(const ByteVec& e) {
  // Four pointer bytes must follow at least one key byte.
  if (e.size() < 5) throw Corrupt(tr_("an index entry is cut short"));
  const std::size_t n = e.size();
  return {(std::uint32_t{e[n - 4]} << 16) | (std::uint32_t{e[n - 3]} << 8) | e[n - 2], e[n - 1]};
}

}  // namespace mdb
