// Shared page helpers of the writer.
//
// On-disk structures this file reads and writes (offsets in bytes; J3 = Jet 3, J4 = Jet 4):
//
// Data page / long value page:     J3   J4
//   type 0x01                       0    0
//   free space                      2    2
//   owner definition page / "LVAL"  4    4
//   row count                       8   12
//   row offsets (2 each)           10   14
//   offset flags: 0x8000 deleted, 0x4000 the row holds a 4-byte pointer to its new place.
//   Rows fill the page from its end: row i ends where row i-1 starts.
//
// Table definitions are read by readTableDef (offsets in format.h); a write changes only
// the row count and the last auto-number given.
//
// Index page (0x03 node, 0x04 leaf):  J3    J4
//   owner definition page             4     4
//   previous / next / tail page     8/12/16 12/16/20
//   shared prefix length          20 (1)  24 (2)
//   level (0 on leaves)              21    26
//   entry-start bitmap             0x16  0x1B
//   first entry                    0xF8 0x1E0
//   Leaf entry: key, 3-byte page (big-endian), 1-byte row. Node entry: the last leaf entry
//   of the child, then the child's page (4 bytes, big-endian).

#include "mdb/write/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "mdb/codec.h"
#include "mdb/error.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/table_def.h"
#include "mdb/format/usage_map.h"
#include "mdb/header.h"
#include "mdb/index_key.h"
#include "mdb/write/page_edit.h"

namespace mdb::wr {

std::uint16_t get16(const ByteVec& p, std::size_t at) {
  if (at + 2 > p.size()) throw Error("The database file is damaged: a structure is cut short.");
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
std::uint32_t get32(const ByteVec& p, std::size_t at) {
  if (at + 4 > p.size()) throw Error("The database file is damaged: a structure is cut short.");
  return std::uint32_t{p[at]} | (std::uint32_t{p[at + 1]} << 8) | (std::uint32_t{p[at + 2]} << 16) |
         (std::uint32_t{p[at + 3]} << 24);
}
void set16(ByteVec& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(ByteVec& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getBe32(const ByteVec& p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}
void putBe32(ByteVec& p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

[[noreturn]] void damaged(const std::string& what) {
  throw Error("The database file is damaged: " + what + ".");
}

Geometry geo(Pages& p) {
  return {p.format() == Format::Jet4, p.pageSize()};
}

// ---- data pages ----

// The page's rows, their bounds checked by the reader's view of data pages.
DataRows parseData(const Geometry& g, const ByteVec& p) {
  DataRows d;
  try {
    mdb::DataPage page(p, g.layout());
    std::size_t n = page.rowCount();
    for (std::size_t i = 0; i < n; ++i) {
      RowSlot slot = page.slot(i);
      d.flags.push_back(slot.raw & ~fmt::kRowOffsetMask);
      d.rows.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(slot.start),
                          p.begin() + static_cast<std::ptrdiff_t>(slot.end));
    }
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
  return d;
}

std::size_t dataUsed(const Geometry& g, const DataRows& d) {
  std::size_t n = g.offsetsAt() + 2 * d.rows.size();
  for (const auto& r : d.rows) n += r.size();
  return n;
}

// Writes `d` into `p` (keeping the header), rows packed from the page end.
void storeData(const Geometry& g, const DataRows& d, ByteVec& p) {
  if (dataUsed(g, d) > g.ps) throw Error("Internal error: a data page overflowed.");
  std::fill(p.begin() + static_cast<std::ptrdiff_t>(g.offsetsAt()), p.end(), 0);
  set16(p, g.rowCountAt(), static_cast<std::uint16_t>(d.rows.size()));
  std::size_t pos = g.ps;
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    pos -= d.rows[i].size();
    std::copy(d.rows[i].begin(), d.rows[i].end(), p.begin() + static_cast<std::ptrdiff_t>(pos));
    set16(p, g.offsetsAt() + 2 * i, static_cast<std::uint16_t>(pos | d.flags[i]));
  }
  set16(p, 2, static_cast<std::uint16_t>(pos - (g.offsetsAt() + 2 * d.rows.size())));
}

// A data or long value page is full when it cannot take a row of `leastRow` bytes; its
// bit in the free-space map is cleared then.
bool pageFull(const Geometry& g, const ByteVec& p, std::size_t leastRow) {
  return get16(p, g.rowCountAt()) >= 255 || get16(p, 2) < leastRow + 2;
}

std::uint32_t pointer(RowPointer r) {
  return r.row | (r.page << 8);
}
RowPointer fromPointer(std::uint32_t v) {
  return {v >> 8, static_cast<std::uint8_t>(v & 0xFF)};
}

ByteVec rowAt(Pages& pages, RowPointer r) {
  Geometry g = geo(pages);
  if (r.page == 0 || r.page >= pages.pageCount()) damaged("a row pointer leads outside the file");
  DataRows d = parseData(g, pages.read(r.page));
  if (r.row >= d.rows.size()) damaged("a row pointer names a missing row");
  return d.rows[r.row];
}

// ---- index pages ----

IndexPage parseIndex(const Geometry& g, const ByteVec& p) {
  IndexPage ip;
  ip.type = p[0];
  ip.owner = get32(p, 4);
  if (ip.type != 3 && ip.type != 4) damaged("an index page has the wrong type");
  ip.prev = get32(p, g.idxPrev());
  ip.next = get32(p, g.idxNext());
  ip.tail = get32(p, g.idxTail());
  std::size_t prefix = g.jet4 ? get16(p, g.idxPrefix()) : p[g.idxPrefix()];
  ip.level = p[g.idxLevel()];
  std::vector<std::size_t> bounds{g.idxFirst()};
  for (std::size_t at = g.idxMask(); at < g.idxFirst(); ++at) {
    if (!p[at]) continue;
    for (int b = 0; b < 8; ++b)
      if (p[at] >> b & 1) bounds.push_back(g.idxFirst() + (at - g.idxMask()) * 8 + b);
  }
  ByteVec first;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] > g.ps || bounds[i + 1] <= bounds[i]) damaged("an index entry is malformed");
    ByteVec e;
    if (i > 0) {
      if (prefix > first.size()) damaged("an index prefix is too long");
      e.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(prefix));
    }
    e.insert(e.end(), p.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
             p.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]));
    if (i == 0) first = e;
    ip.entries.push_back(std::move(e));
  }
  return ip;
}

// Bytes every entry after the first shares with the first (stored once).
std::size_t sharedPrefix(const IndexPage& ip, bool jet4) {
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
  return std::min<std::size_t>(n, jet4 ? 0xFFFF : 0xFF);
}

std::size_t indexBytes(const IndexPage& ip, bool jet4) {
  std::size_t prefix = sharedPrefix(ip, jet4), n = 0;
  for (std::size_t i = 0; i < ip.entries.size(); ++i)
    n += ip.entries[i].size() - (i > 0 ? prefix : 0);
  return n;
}

bool indexFits(const Geometry& g, const IndexPage& ip) {
  return g.idxFirst() + indexBytes(ip, g.jet4) <= g.ps;
}

void storeIndex(const Geometry& g, const IndexPage& ip, std::uint32_t owner, ByteVec& p) {
  if (!indexFits(g, ip)) throw Error("Internal error: an index page overflowed.");
  const std::size_t prefix = sharedPrefix(ip, g.jet4);
  std::fill(p.begin(), p.end(), 0);
  p[0] = ip.type;
  p[1] = 1;
  set32(p, 4, owner);
  set32(p, g.idxPrev(), ip.prev);
  set32(p, g.idxNext(), ip.next);
  set32(p, g.idxTail(), ip.tail);
  if (g.jet4)
    set16(p, g.idxPrefix(), static_cast<std::uint16_t>(prefix));
  else
    p[g.idxPrefix()] = static_cast<std::uint8_t>(prefix);
  p[g.idxLevel()] = ip.level;
  std::size_t pos = g.idxFirst();
  auto mark = [&](std::size_t at) {
    std::size_t b = at - g.idxFirst();
    if (g.idxMask() + b / 8 < g.idxFirst())
      p[g.idxMask() + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
  };
  for (std::size_t i = 0; i < ip.entries.size(); ++i) {
    if (i > 0) mark(pos);
    const std::size_t skip = i > 0 ? prefix : 0;
    std::copy(ip.entries[i].begin() + static_cast<std::ptrdiff_t>(skip), ip.entries[i].end(),
              p.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += ip.entries[i].size() - skip;
  }
  if (!ip.entries.empty()) mark(pos);
  set16(p, 2, static_cast<std::uint16_t>(g.ps - pos));
}

ByteVec nodeKey(const ByteVec& e) {
  return ByteVec(e.begin(), e.end() - 4);
}
std::uint32_t nodeChild(const ByteVec& e) {
  return getBe32(e, e.size() - 4);
}
ByteVec nodeEntry(ByteVec key, std::uint32_t child) {
  putBe32(key, child);
  return key;
}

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

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root) {
  Geometry g = geo(pages);
  std::uint32_t pg = root;
  for (int depth = 0; depth < 32; ++depth) {
    const ByteVec& p = pages.read(pg);
    if (p[0] == 4) return pg;
    if (p[0] != 3) damaged("an index points to a page that is not an index page");
    IndexPage ip = parseIndex(g, p);
    if (ip.entries.empty() && ip.tail == 0) damaged("an index node is empty");
    pg = ip.entries.empty() ? ip.tail : nodeChild(ip.entries.front());
  }
  damaged("an index is too deep");
}

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages) {
  return [&pages](std::uint32_t n, std::span<std::uint8_t> out) {
    const ByteVec& p = pages.read(n);
    std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
  };
}

}  // namespace mdb::wr
