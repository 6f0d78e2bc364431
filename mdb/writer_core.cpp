/*
 * Changes Jet data pages, usage maps, index pages and table definitions in a page cache, then
 * writes them in one journaled commit. A WriteTransaction locks the file, undoes a write that was
 * cut off and builds Pages; loadTableAt describes a table, and TableWriter's append and update
 * alter rows, long values and indexes through it. finish() has to run before commit(), or the
 * definition keeps its old row count and auto-number. Index pages are held parsed and become bytes
 * again when read or committed. checkFile goes the other way: it reads the whole file and reports
 * where rows, maps, indexes and counters disagree.
 */
#include "mdb/writer_core.h"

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
#include "mdb/header.h"
#include "mdb/index_key.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/table_def.h"
#include "mdb/format/usage_map.h"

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
// Usage map (a row): type 0: 1 type, 4 first page, bitmap; type 1: 1 type, then 4-byte
// page numbers of map pages (type 0x05: bitmap from byte 4), map page k covering pages
// k*(page size-4)*8 onward. A set bit marks a page the table owns. The file's own map
// (page 1, row 0) sets the bit of each free page instead.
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

namespace mdb::wr {
namespace {

// Little-endian read with a bounds check, because offsets are often computed from bytes of the
// file itself. The bytes 2C 01 give 0x012C, that is 300.
std::uint16_t get16(const ByteVec& p, std::size_t at) {
  if (at + 2 > p.size()) throw Error("The database file is damaged: a structure is cut short.");
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
// Each byte is widened to 32 unsigned bits before it is shifted; a plain uint8_t would promote to
// int, and a top byte of 0x80 or more would run into the sign bit.
std::uint32_t get32(const ByteVec& p, std::size_t at) {
  if (at + 4 > p.size()) throw Error("The database file is damaged: a structure is cut short.");
  return std::uint32_t{p[at]} | (std::uint32_t{p[at + 1]} << 8) | (std::uint32_t{p[at + 2]} << 16) |
         (std::uint32_t{p[at + 3]} << 24);
}
// The setters do not check bounds as the getters do: the caller must already know that the field
// lies inside the page or buffer.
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
// Appends with the high byte first, unlike set32. Index entries are compared byte by byte, and
// big-endian numbers sort the same way as bytes and as numbers.
void putBe32(ByteVec& p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

[[noreturn]] void damaged(const std::string& what) {
  throw Error("The database file is damaged: " + what + ".");
}

// Format and page size together with the field offsets that follow from them. It is a small value,
// made afresh by geo() wherever needed, and it holds no reference to a page.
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
  // The bitmap runs from here up to idxFirst(), one bit for each byte position counted from
  // idxFirst(). On a Jet 4 page that is 0x1E0 - 0x1B = 453 bytes or 3624 bits, enough for the 3616
  // bytes of entry space and the mark at its very end.
  std::size_t idxMask() const { return jet4 ? 0x1B : 0x16; }
  std::size_t idxFirst() const { return jet4 ? 0x1E0 : 0xF8; }
};
Geometry geo(Pages& p) {
  return {p.format() == Format::Jet4, p.pageSize()};
}

// ---- data pages ----

struct DataRows {
  // Runs parallel to rows: flags[i] holds the flag bits of slot i without its offset. Code that
  // adds a row must push to both vectors, and the position in them is the row number.
  std::vector<std::uint16_t> flags;
  std::vector<ByteVec> rows;
};

// The page's rows, their bounds checked by the reader's view of data pages.
DataRows parseData(const Geometry& g, const ByteVec& p) {
  // Rows are copied out, so the result stays valid while the page is rewritten, and two pages can
  // be worked on in turn. The reader's Corrupt exception is turned into Error, which callers here
  // expect.
  DataRows d;
  try {
    mdb::DataPage page(p, g.layout());
    std::size_t n = page.rowCount();
    for (std::size_t i = 0; i < n; ++i) {
      // Deleted slots are kept, empty or not. Row numbers are stored in index entries and row
      // pointers, so dropping a slot would make those of all later rows name the wrong row.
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

// Bytes the page would need for these rows: header, two bytes of offset per row, and the rows
// themselves. Callers compare it with the page size before they store a grown row.
std::size_t dataUsed(const Geometry& g, const DataRows& d) {
  std::size_t n = g.offsetsAt() + 2 * d.rows.size();
  for (const auto& r : d.rows) n += r.size();
  return n;
}

// Writes `d` into `p` (keeping the header), rows packed from the page end.
void storeData(const Geometry& g, const DataRows& d, ByteVec& p) {
  // Checked before the page is touched. Past this point pos cannot run down into the offset table,
  // so the free space computed at the end cannot go below zero.
  if (dataUsed(g, d) > g.ps) throw Error("Internal error: a data page overflowed.");
  std::fill(p.begin() + static_cast<std::ptrdiff_t>(g.offsetsAt()), p.end(), 0);
  set16(p, g.rowCountAt(), static_cast<std::uint16_t>(d.rows.size()));
  // Row 0 ends at the page end and each further row goes below the one before. With rows of 100
  // and 50 bytes on a 4096-byte page the offsets are 3996 and 3946; with offsets from byte 14 the
  // table ends at 18, and the free space is 3946 - 18 = 3928.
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
  // The two extra bytes are the new row's offset entry. The limit of 255 rows keeps each row
  // number within the single byte that row pointers and index entries give it.
  return get16(p, g.rowCountAt()) >= 255 || get16(p, 2) < leastRow + 2;
}
constexpr std::size_t kLeastLongValueRow = 1;

// Packs page and row as the file stores them: page 300, row 5 becomes 300 * 256 + 5 = 76805. The
// page has 24 bits here, so higher page numbers cannot be expressed. fromPointer is the inverse.
std::uint32_t pointer(RowPointer r) {
  return r.row | (r.page << 8);
}
RowPointer fromPointer(std::uint32_t v) {
  return {v >> 8, static_cast<std::uint8_t>(v & 0xFF)};
}

// Returns a copy of the row's bytes whatever its flags say. A moved row sits in a slot flagged as
// deleted, so refusing deleted slots here would make such rows unreadable.
ByteVec rowAt(Pages& pages, RowPointer r) {
  Geometry g = geo(pages);
  if (r.page == 0 || r.page >= pages.pageCount()) damaged("a row pointer leads outside the file");
  DataRows d = parseData(g, pages.read(r.page));
  if (r.row >= d.rows.size()) damaged("a row pointer names a missing row");
  return d.rows[r.row];
}

// ---- usage maps ----

struct MapRow {
  // A usage map lifted out of its data page. Changes to bytes have no effect until writeMapRow
  // puts them back at the same place.
  RowPointer at;
  ByteVec bytes;
};

MapRow mapRow(Pages& pages, std::uint32_t ptr) {
  RowPointer at = fromPointer(ptr);
  return {at, rowAt(pages, at)};
}

void writeMapRow(Pages& pages, const MapRow& m) {
  Geometry g = geo(pages);
  ByteVec& p = pages.edit(m.at.page, Pages::kMap);
  // The page is parsed anew rather than kept from mapRow, because allocating a page in between may
  // have changed other rows on it. Just the one row is replaced; if it grew past the page's room,
  // storeData throws.
  DataRows d = parseData(g, p);
  d.rows.at(m.at.row) = m.bytes;
  storeData(g, d, p);
}

// Map pages keep 4 bytes of header, so a 4096-byte page has 4092 * 8 = 32736 bits and a 2048-byte
// page 2044 * 8 = 16352.
std::size_t bitsPerMapPage(const Geometry& g) {
  return (g.ps - 4) * 8;
}

// Sets or clears page `page`'s bit; a type 0 map too small for it becomes type 1.
void mapSet(Pages& pages, std::uint32_t ptr, std::uint32_t page, bool on) {
  // Takes effect in the page cache at once, through writeMapRow or an edited map page. Setting a
  // bit that is already set, or clearing one that is already clear, changes nothing in the map.
  Geometry g = geo(pages);
  MapRow m = mapRow(pages, ptr);
  if (m.bytes.empty()) damaged("a usage map is empty");
  if (m.bytes[0] == 0) {
    if (m.bytes.size() < 5) damaged("a usage map is cut short");
    std::uint32_t start = get32(m.bytes, 1);
    // A type 0 map covers a window of pages from start on. With 69 bytes that is (69 - 5) * 8 =
    // 512 pages; with start 100 it holds pages 100 to 611, and page 110 is bit 10, bit 2 of byte
    // 6.
    std::size_t bits = (m.bytes.size() - 5) * 8;
    if (page >= start && page - start < bits) {
      std::size_t b = page - start;
      if (on)
        m.bytes[5 + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
      else
        m.bytes[5 + b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
      writeMapRow(pages, m);
      return;
    }
    // A page outside the window is not marked in this form, so there is nothing to clear and no
    // reason to convert.
    if (!on) return;
    // Convert to the indirect form, carrying the pages already marked.
    std::vector<std::uint32_t> marked;
    // The marked pages have to be gathered before the row is overwritten, since the same bytes
    // become slots for map page numbers.
    for (std::size_t b = 0; b < bits; ++b)
      if (m.bytes[5 + b / 8] >> (b % 8) & 1)
        marked.push_back(static_cast<std::uint32_t>(start + b));
    // The row keeps its length, so it is sure to fit its page again. Zero slots mean that no map
    // page exists yet for that range.
    std::fill(m.bytes.begin(), m.bytes.end(), 0);
    m.bytes[0] = 1;
    writeMapRow(pages, m);
    // The row is of type 1 by now, so these calls take the path below and create map pages as they
    // are needed, instead of converting again.
    for (auto p : marked) mapSet(pages, ptr, p, true);
    mapSet(pages, ptr, page, true);
    return;
  }
  if (m.bytes[0] != 1) damaged("a usage map has an unknown form");
  // With 4096-byte pages, page 40000 falls to map page 40000 / 32736 = 1, whose number is in bytes
  // 5 to 8 of the row. The bit there is 40000 - 32736 = 7264, which is bit 0 of byte 4 + 908 =
  // 912.
  std::size_t k = page / bitsPerMapPage(g);
  std::size_t slot = 1 + 4 * k;
  if (slot + 4 > m.bytes.size())
    throw Error("The database has grown past the size this format allows.");
  std::uint32_t mp = get32(m.bytes, slot);
  // A missing map page stands for a range with no page marked. Clearing therefore needs no work,
  // and just setting a bit creates the map page.
  if (mp == 0) {
    if (!on) return;
    mp = pages.allocate();
    ByteVec& np = pages.edit(mp, Pages::kMap);
    np[0] = 0x05;
    np[1] = 0x01;
    // The new map page's number goes into the row and is written back before the bit is set;
    // without that the map page would be unreachable.
    set32(m.bytes, slot, mp);
    writeMapRow(pages, m);
  }
  ByteVec& mpage = pages.edit(mp, Pages::kMap);
  std::size_t b = page % bitsPerMapPage(g);
  if (on)
    mpage[4 + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
  else
    mpage[4 + b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
}

// The file's map of free pages: page 1, row 0, a type 0 map whose set bits mark free pages
// (every page past the end of the file among them). Access lengthens the row as the file
// grows past what it covers, 512 pages of a Jet 4 file at first.
constexpr std::size_t kGlobalMapStep = 32;  // bytes the row grows by, 256 pages

// Marks a newly allocated page as in use in the file's map. It returns without a change when page
// 1 is not a data page, when row 0 is not a type 0 map, or when the page lies before the map's
// start.
void globalMapUse(Pages& pages, std::uint32_t page) {
  Geometry g = geo(pages);
  const ByteVec& p1 = pages.read(1);
  if (p1[0] != 0x01) return;
  DataRows d = parseData(g, p1);
  if (d.rows.empty() || d.rows[0].size() < 5 || d.rows[0][0] != 0) return;
  ByteVec& map = d.rows[0];
  const std::uint32_t start = get32(map, 1);
  if (page < start) return;
  std::size_t b = page - start;
  if (b >= (map.size() - 5) * 8) {
    // Grow to cover the page. Pages already in the file are taken as in use; those past
    // its end are free.
    const std::size_t covered = (map.size() - 5) * 8;
    // The row grows in whole steps. For a map from page 0 with 69 bytes, page 512 gives b / 8 / 32
    // + 1 = 64 / 32 + 1 = 3 steps, so 5 + 96 = 101 bytes, which cover 768 pages.
    const std::size_t want = 5 + (b / 8 / kGlobalMapStep + 1) * kGlobalMapStep;
    map.resize(want, 0xFF);
    if (dataUsed(g, d) > g.ps) return;  // page 1 is full: the pages past it stay unlisted
    // pageCount() already counts the new page, since Pages::allocate raises it before calling
    // this. The loop therefore clears the new page's bit too, along with those of pages that were
    // beyond the old map.
    for (std::size_t k = covered; start + k < pages.pageCount(); ++k)
      map[5 + k / 8] &= static_cast<std::uint8_t>(~(1u << (k % 8)));
  } else {
    std::uint8_t& byte = map[5 + b / 8];
    std::uint8_t mask = static_cast<std::uint8_t>(1u << (b % 8));
    if (!(byte & mask)) return;
    byte &= static_cast<std::uint8_t>(~mask);
  }
  // d is a copy, so the early returns above leave page 1 untouched and out of the journal.
  storeData(g, d, pages.edit(1, Pages::kGlobal));
}

// ---- index pages ----

IndexPage parseIndex(const Geometry& g, const ByteVec& p) {
  // Rebuilds full entries from the compressed page, so the rest of the code can compare and insert
  // without knowing about the shared prefix. storeIndex is the inverse and works the prefix out
  // again.
  IndexPage ip;
  ip.type = p[0];
  ip.owner = get32(p, 4);
  if (ip.type != 3 && ip.type != 4) damaged("an index page has the wrong type");
  ip.prev = get32(p, g.idxPrev());
  ip.next = get32(p, g.idxNext());
  ip.tail = get32(p, g.idxTail());
  std::size_t prefix = g.jet4 ? get16(p, g.idxPrefix()) : p[g.idxPrefix()];
  ip.level = p[g.idxLevel()];
  // Each set bit marks where an entry ends and the next starts; the first start is fixed and has
  // no bit. On a Jet 4 page, bit 2 of byte 0x1C means 0x1E0 + 8 + 2 = 490, so the first entry
  // takes bytes 480 to 489. A page without marks has no entries.
  std::vector<std::size_t> bounds{g.idxFirst()};
  for (std::size_t at = g.idxMask(); at < g.idxFirst(); ++at) {
    if (!p[at]) continue;
    for (int b = 0; b < 8; ++b)
      if (p[at] >> b & 1) bounds.push_back(g.idxFirst() + (at - g.idxMask()) * 8 + b);
  }
  ByteVec first;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    // Guards the copying below: the positions must rise and stay inside the page, though the last
    // entry may end exactly at the page end.
    if (bounds[i + 1] > g.ps || bounds[i + 1] <= bounds[i]) damaged("an index entry is malformed");
    ByteVec e;
    if (i > 0) {
      if (prefix > first.size()) damaged("an index prefix is too long");
      e.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(prefix));
    }
    e.insert(e.end(), p.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
             p.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]));
    // The first entry is stored whole and supplies the prefix for every later one, so it must be
    // kept before the entry is moved away.
    if (i == 0) first = e;
    ip.entries.push_back(std::move(e));
  }
  return ip;
}

// Bytes every entry after the first shares with the first (stored once).
std::size_t sharedPrefix(const IndexPage& ip, bool jet4) {
  // With a single entry there is nothing to share, and it is stored whole in either case.
  if (ip.entries.size() < 2) return 0;
  const ByteVec& first = ip.entries.front();
  std::size_t n = first.size();
  for (std::size_t i = 1; i < ip.entries.size() && n > 0; ++i) {
    const ByteVec& e = ip.entries[i];
    std::size_t k = 0;
    while (k < n && k < e.size() && e[k] == first[k]) ++k;
    // n can just shrink from entry to entry. For 01 02 03 04, 01 02 03 09 and 01 02 07 07 it goes
    // from 4 to 3 to 2, and the two later entries are stored without their first two bytes.
    n = k;
  }
  // Every entry keeps at least one byte of its own so the bitmap can mark its start.
  for (const auto& e : ip.entries)
    if (n >= e.size()) n = e.size() - 1;
  // The cap is what the prefix length field can hold: two bytes on Jet 4, one on Jet 3.
  return std::min<std::size_t>(n, jet4 ? 0xFFFF : 0xFF);
}

// Adding one entry can shorten the prefix and so lengthen every entry but the first. The size is
// therefore computed over the whole page, not by adding the new entry's length to the old sum.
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
  // Comes before the page is wiped, so an overfull page leaves its old bytes in place. Between an
  // insert and the following split a parsed page may be in that state, and its raw bytes must not
  // be read then.
  if (!indexFits(g, ip)) throw Error("Internal error: an index page overflowed.");
  const std::size_t prefix = sharedPrefix(ip, g.jet4);
  // The whole page is cleared, header included. Anything not carried in the IndexPage or set below
  // is lost, so links, tail and level must be right in the parsed form.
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
  // Sets the bitmap bit for an entry start; the bound on the byte keeps it from writing into the
  // entries. It is the counterpart of the loop in parseIndex that collects the positions.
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
  // The last mark gives the end of the last entry. Without it parseIndex would see one entry
  // fewer, as it makes entries from pairs of neighbouring positions.
  if (!ip.entries.empty()) mark(pos);
  set16(p, 2, static_cast<std::uint16_t>(g.ps - pos));
}

// What remains without the child's page number is a full leaf entry, key and row pointer, so it
// can be compared directly with the entries of a leaf. The entry must hold at least those 4 bytes.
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

// Equal keys are ordered by page and then by row because the pointer follows the key high byte
// first. Page 0x01A2, row 5 adds 00 01 A2 05, which makes entries of different rows distinct even
// under the same key.
ByteVec leafEntry(ByteVec key, RowPointer at) {
  key.push_back(static_cast<std::uint8_t>(at.page >> 16));
  key.push_back(static_cast<std::uint8_t>(at.page >> 8));
  key.push_back(static_cast<std::uint8_t>(at.page));
  key.push_back(at.row);
  return key;
}

// Cuts off the 4-byte row pointer. The entry has to be at least that long, which indexEntries
// checks for entries from the file before it calls this.
ByteVec keyOf(const ByteVec& leaf) {
  return ByteVec(leaf.begin(), leaf.end() - 4);
}

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root) {
  Geometry g = geo(pages);
  std::uint32_t pg = root;
  // The depth limit ends the descent when damaged nodes point back to one another. A tree of index
  // pages does not come near 32 levels.
  for (int depth = 0; depth < 32; ++depth) {
    const ByteVec& p = pages.read(pg);
    if (p[0] == 4) return pg;
    if (p[0] != 3) damaged("an index points to a page that is not an index page");
    IndexPage ip = parseIndex(g, p);
    if (ip.entries.empty() && ip.tail == 0) damaged("an index node is empty");
    // A node may have no entries and just a tail page; its one child is then also its leftmost.
    pg = ip.entries.empty() ? ip.tail : nodeChild(ip.entries.front());
  }
  damaged("an index is too deep");
}

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages) {
  // The returned function holds a reference to pages and must not outlive it. Reading through the
  // cache lets the parsers see changes of this write that are not in the file yet.
  return [&pages](std::uint32_t n, std::span<std::uint8_t> out) {
    const ByteVec& p = pages.read(n);
    std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
  };
}

// Folds just A to Z. Names that differ in the case of other letters count as different.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---- Pages ----

HeaderInfo readHeader(PageFile& file) {
  // The size is checked first, so a file shorter than the header is refused with a message about
  // its kind and not with a read error.
  std::vector<std::uint8_t> h(kHeaderBytes);
  if (file.sizeBytes() < h.size()) throw Error("The file is not an Access database.");
  file.readAt(0, h);
  mdb::HeaderInfo header;
  switch (mdb::readHeader(h, header)) {
    case HeaderVerdict::Ok:
      break;
    case HeaderVerdict::NotAccess:
      throw Error("The file is not an Access database, or it is of a newer format than Jet 4.");
    case HeaderVerdict::NewerFormat:
      throw Error("The database is of a newer format than this program can write.");
  }
  // Encrypted files are refused before any page is read, since the code after this takes page
  // bytes as they are.
  if (header.encrypted) throw Error("The database is encrypted; this program cannot write it.");
  return {header.format, header.codePage};
}

// Remembers the page count and byte size as they are now. firstNew_ separates pages that need a
// copy in the journal from those this write adds, and sizeBefore_ is the length a rollback cuts
// the file to.
Pages::Pages(PageFile& file) : file_(file) {
  HeaderInfo h = readHeader(file);
  format_ = h.format;
  codePage_ = h.codePage;
  pageSize_ = format_ == Format::Jet4 ? 4096 : 2048;
  if (file.pageSize() == 0) file.setPageSize(pageSize_);
  if (file.pageSize() != pageSize_) throw Error("Internal error: page size mismatch.");
  pageCount_ = file.pageCount();
  firstNew_ = pageCount_;
  sizeBefore_ = file.sizeBytes();
}

// Gives the parsed form of the page, parsing it at the first call. A caller that changes it must
// call indexChanged afterwards, or the bytes are not rebuilt and the change is not written.
IndexPage& Pages::index(std::uint32_t n) {
  auto it = index_.find(n);
  if (it != index_.end()) return it->second;
  IndexPage ip = parseIndex(geo(*this), read(n));
  return index_.emplace(n, std::move(ip)).first->second;
}

// Replaces the parsed page as a whole. For a new page, allocate() must have run first, because
// indexChanged looks up its bytes.
void Pages::setIndex(std::uint32_t n, IndexPage page) {
  index_[n] = std::move(page);
  indexChanged(n);
}

void Pages::indexChanged(std::uint32_t n) {
  if (!cache_.count(n)) read(n);
  auto& rank = dirty_[n];
  rank = std::max(rank, static_cast<int>(kIndex));
  // The cached bytes are still the old ones here even if the parsed form has been changed already,
  // because packing is put off. That makes this the right moment to keep the copy for the journal.
  if (n < firstNew_ && !originals_.count(n)) originals_.emplace(n, cache_.at(n));
  indexDirty_.insert(n);  // the bytes are packed when next needed
}

// Turns the parsed page into bytes in the cache. The owner comes from the page itself, so it is
// the same after packing as when it was parsed or set.
void Pages::packIndex(std::uint32_t n) {
  indexDirty_.erase(n);
  const IndexPage& ip = index_.at(n);
  storeIndex(geo(*this), ip, ip.owner, cache_.at(n));
}

const ByteVec& Pages::read(std::uint32_t n) {
  // Pending index changes go into the bytes first, so a reader of raw pages does not see a stale
  // index page. If that page is overfull, this is where storeIndex throws.
  if (indexDirty_.count(n)) packIndex(n);
  auto it = cache_.find(n);
  if (it != cache_.end()) return it->second;
  // The cache is asked first, so pages allocated in this write are found there. Another number
  // past the end can come just from a damaged pointer.
  if (n >= pageCount_) damaged("a page number lies beyond the end of the file");
  ByteVec page(pageSize_);
  file_.readPage(n, page);
  return cache_.emplace(n, std::move(page)).first->second;
}

// Returns the cached bytes for changing and keeps the page's first state for the journal. A page
// edited for several reasons keeps the highest rank given. Index pages go through index() and
// indexChanged() instead, since an edit here does not update their parsed form.
ByteVec& Pages::edit(std::uint32_t n, Rank rank) {
  const ByteVec& current = read(n);
  if (n < firstNew_ && !originals_.count(n)) originals_.emplace(n, current);
  auto& r = dirty_[n];
  r = std::max(r, static_cast<int>(rank));
  return cache_[n];
}

// Adds a zeroed page at the end of the file, in the cache alone until commit. The number is taken
// before the file's map is updated, which relies on the raised page count.
std::uint32_t Pages::allocate() {
  std::uint32_t n = pageCount_++;
  cache_[n] = ByteVec(pageSize_, 0);
  dirty_[n] = 0;
  // Pages 0 and 1 are left out because the map itself lives on page 1, which has to exist before
  // it can be read.
  if (n > 1) globalMapUse(*this, n);
  return n;
}

namespace {

// Rollback journal "<file>-journal", written and synced before any page of the file
// changes, removed once the file is synced:
//   0  8  magic "MDBJRNL1"     8  4  page size     12  8  file size before the write
//   20 4  page count n         24 ..  n x (4 page number, page bytes)
//   end 4 FNV-1a of everything before it
// A whole journal found by the next writer (or check) means a write was cut off: its
// pages are put back and the file cut to its old size. A partial journal means the file
// was not yet touched.
constexpr char kJournalMagic[8] = {'M', 'D', 'B', 'J', 'R', 'N', 'L', '1'};

// Hashes the first n bytes, leaving out the checksum field that follows them. The multiplication
// is meant to wrap at 32 bits, which unsigned arithmetic guarantees.
std::uint32_t fnv(const ByteVec& b, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

// Closes the descriptor on every way out of a scope, exceptions included. A negative fd means that
// nothing was opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Syncing a file does not make its directory entry durable, so the directory is synced after the
// journal is created or removed. For a path without a slash, find_last_of gives npos, npos + 1 is
// 0, the directory name is empty and "." is opened.
void syncDirOf(const std::string& path) {
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  Fd d;
  d.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
}

std::string journalPath(const PageFile& f) {
  return f.path() + "-journal";
}

void writeAll(int fd, const ByteVec& b, const std::string& what) {
  std::size_t done = 0;
  // write() may take just a part of the data, so the loop goes on from where it stopped, and an
  // interrupted call is repeated. A result of 0 counts as a full disk, because repeating it could
  // go on forever.
  while (done < b.size()) {
    ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      if (e == ENOSPC || e == EDQUOT || e == EFBIG)
        throw Error("Not enough space on the disk to write " + what + ".");
      throw Error("Could not write " + what + "; " + std::strerror(e) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
}

// Puts back the old pages and cuts off those the write had added. The journal must already be
// known to be whole: recoverJournal checks its length and checksum, and commit passes the one it
// has just built. Doing it twice gives the same file, so an interrupted restore can simply be
// repeated.
void restore(PageFile& file, const ByteVec& j) {
  std::uint32_t ps = get32(j, 8);
  std::uint64_t size = std::uint64_t{get32(j, 12)} | (std::uint64_t{get32(j, 16)} << 32);
  std::uint32_t n = get32(j, 20);
  if (file.pageSize() == 0) file.setPageSize(ps);
  std::size_t at = 24;
  for (std::uint32_t i = 0; i < n; ++i, at += 4 + ps) {
    std::uint32_t page = get32(j, at);
    file.writePage(page, std::span(j.data() + at + 4, ps));
  }
  if (::truncate(file.path().c_str(), static_cast<off_t>(size)) != 0)
    throw Error(std::string("Could not restore the database after an interrupted write; ") +
                std::strerror(errno) + ".");
  // The old state must be on disk before a caller removes the journal, or a crash in between would
  // leave neither.
  file.sync();
}

}  // namespace

void recoverJournal(PageFile& file) {
  const std::string jp = journalPath(file);
  Fd f;
  f.fd = ::open(jp.c_str(), O_RDONLY | O_CLOEXEC);
  // No journal is the normal case and means that the last write ended properly.
  if (f.fd < 0) return;
  // A read-only file cannot be repaired, so the journal stays for a later writer.
  if (file.readOnly()) return;
  // The header says how long a whole journal is; a journal saves only pages the file held,
  // so a longer claim is no journal of this file and nothing is read past its header.
  ByteVec j(24);
  bool whole = ::pread(f.fd, j.data(), j.size(), 0) == static_cast<ssize_t>(j.size()) &&
               std::memcmp(j.data(), kJournalMagic, 8) == 0;
  if (whole) {
    const std::uint32_t ps = get32(j, 8);
    const std::uint64_t n = get32(j, 20);
    // For three pages of 4096 bytes that is 24 + 3 * 4100 + 4 = 12328 bytes. The sum is done in 64
    // bits, as the page count is a number from the file.
    const std::uint64_t expected = 24 + n * (4 + std::uint64_t{ps}) + 4;
    struct stat st {};
    whole = (ps == 2048 || ps == 4096) && n * ps <= file.sizeBytes() && ::fstat(f.fd, &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) == expected;
    if (whole) {
      // Just now is the buffer enlarged to the claimed length, after that length has been matched
      // against both the database and the journal file. The checksum then decides whether all of
      // it was written.
      j.resize(expected);
      whole = ::pread(f.fd, j.data(), j.size(), 0) == static_cast<ssize_t>(j.size()) &&
              get32(j, j.size() - 4) == fnv(j, j.size() - 4);
    }
  }
  // If restore throws, the lines after it are not reached and the journal stays for the next
  // attempt. A journal that is not whole is removed without use, since commit changes the database
  // just after the journal is synced.
  if (whole) restore(file, j);
  ::unlink(jp.c_str());
  syncDirOf(jp);
}

void Pages::commit() {
  if (file_.readOnly()) throw Error("Cannot update. Database or object is read-only.");
  while (!indexDirty_.empty()) packIndex(*indexDirty_.begin());
  // A write that changed nothing ends here and makes no journal. Index pages have been packed by
  // now, so cache_ holds the final bytes of every page in dirty_.
  if (dirty_.empty()) return;
  // The journal: every page about to be overwritten, as it is now.
  ByteVec j(kJournalMagic, kJournalMagic + 8);
  j.resize(24);
  set32(j, 8, static_cast<std::uint32_t>(pageSize_));
  set32(j, 12, static_cast<std::uint32_t>(sizeBefore_));
  set32(j, 16, static_cast<std::uint32_t>(sizeBefore_ >> 32));
  set32(j, 20, static_cast<std::uint32_t>(originals_.size()));
  // Just pages that were in the file before have an entry here. Pages added by this write need
  // none, because a rollback cuts them off with the old file size.
  for (const auto& [n, page] : originals_) {
    j.resize(j.size() + 4);
    set32(j, j.size() - 4, n);
    j.insert(j.end(), page.begin(), page.end());
  }
  j.resize(j.size() + 4);
  // The checksum covers everything before its own four bytes and is added last, so a journal cut
  // short anywhere fails the test in recoverJournal.
  set32(j, j.size() - 4, fnv(j, j.size() - 4));
  const std::string jp = journalPath(file_);
  {
    Fd f;
    f.fd = ::open(jp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.fd < 0)
      throw Error("Could not write beside the database ('" + jp + "'); " + std::strerror(errno) +
                  ".");
    try {
      writeAll(f.fd, j, "the database");
      // The journal has to be on disk before the first page is overwritten; otherwise a crash
      // could leave changed pages with no way back. If writing or syncing it fails, the journal is
      // removed and the database has not been touched.
      if (::fsync(f.fd) != 0)
        throw Error(std::string("Could not write the database; ") + std::strerror(errno) + ".");
    } catch (...) {
      ::unlink(jp.c_str());
      throw;
    }
  }
  syncDirOf(jp);
  std::vector<std::pair<int, std::uint32_t>> order;
  // New pages go first, as nothing in the file points to them yet, and existing pages follow by
  // rising rank and then by page number. With firstNew_ = 100, page 101 sorts before page 7
  // whatever its rank.
  for (auto [n, rank] : dirty_) order.emplace_back(n >= firstNew_ ? 0 : rank, n);
  std::sort(order.begin(), order.end());
  try {
    for (auto [rank, n] : order) file_.writePage(n, cache_.at(n));
    file_.sync();
  } catch (...) {
    // Put the file back as it was (the pages needed no new space) and drop the journal.
    try {
      // When restore itself fails, the journal is not removed, and recoverJournal finds it at the
      // next write. The error passed on is the one that stopped the commit, not the one from the
      // restore.
      restore(file_, j);
      ::unlink(jp.c_str());
    } catch (...) {
    }
    throw;
  }
  ::unlink(jp.c_str());
  // From the removal of the journal on, the write counts as done: a later writer finds nothing to
  // put back.
  syncDirOf(jp);
  // The cached pages are the file's state now, so a further write through the same Pages starts
  // from here, with fresh originals and the new size. Reading after a commit is served from the
  // same cache.
  dirty_.clear();
  originals_.clear();
  firstNew_ = pageCount_;
  sizeBefore_ = std::uint64_t{pageCount_} * pageSize_;
}

// Members are initialised in the order of their declaration, so lock_ has to come before pages_. A
// read-only file is refused before the lock is tried. The comma expression runs recoverJournal
// before Pages is built, because Pages takes the header, page count and size from the file and
// must not see a half-written state.
WriteTransaction::WriteTransaction(PageFile& file, std::chrono::milliseconds timeout)
    : lock_(
          (file.readOnly() ? throw Error("Cannot update. Database or object is read-only.") : file),
          timeout),
      pages_((recoverJournal(file), std::make_unique<Pages>(file))) {}

// ---- tables ----

const ColumnLayout* TableInfo::column(std::string_view n) const {
  for (const auto& c : layout.columns)
    if (lower(c.name) == lower(n)) return &c;
  return nullptr;
}

// Reads the definition page and turns it into the form the writer uses. The counters in the result
// are copies: TableWriter raises them in memory, and finish() puts them back into the page.
TableInfo loadTableAt(Pages& pages, std::uint32_t defPage, std::string name) {
  Codepage cp(pages.codePage());
  StoredTable st;
  try {
    st = readTableDef(pageReader(pages), defPage, pages.pageCount(), geo(pages).layout(), cp);
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
  TableInfo t;
  t.name = std::move(name);
  t.page = defPage;
  t.layout.format = pages.format();
  t.rowCount = st.def.rowCount;
  // Holds the last number given, not the next one; append raises it before use.
  t.autoNumber = st.nextAutoNumber;
  t.layout.maxCols = st.maxColumns;
  t.layout.varSlots = st.varColumns;
  t.usedMap = st.usedPagesPointer;
  t.freeMap = st.freePagesPointer;
  t.longValueMaps = st.longValueMaps;
  for (std::size_t i = 0; i < st.def.columns.size(); ++i) {
    const Column& col = st.def.columns[i];
    const ColumnPlace& place = st.places[i];
    ColumnLayout c;
    c.name = col.name;
    c.kind = col.kind;
    c.number = place.number;
    c.varIndex = place.varIndex;
    c.flags = place.flags;
    c.extFlags = place.extraFlags;
    c.fixedOffset = place.fixedOffset;
    c.length = place.byteLength;
    c.scale = col.scale;
    t.layout.columns.push_back(std::move(c));
  }
  std::vector<IndexInfo> real(st.realIndexes.size());
  // Index columns are kept by column number, while values are passed around by column position.
  // The two differ once a column has been deleted, which is why indexKey looks the number up.
  for (std::size_t i = 0; i < real.size(); ++i) {
    const RealIndex& ri = st.realIndexes[i];
    for (const IndexColumn& ic : ri.columns)
      real[i].columns.emplace_back(st.places[ic.column].number, ic.ascending);
    real[i].root = ri.firstPage;
    real[i].flags = ri.flags;
  }
  // A real index takes the name of the first logical index over it; foreign keys only
  // borrow another table's index.
  for (std::size_t i = 0; i < st.logicalIndexes.size(); ++i) {
    const LogicalIndex& li = st.logicalIndexes[i];
    if (li.type == 2) continue;
    IndexInfo& ri = real[li.realNumber];
    // Several logical indexes can share one real index. The first that is not a foreign key names
    // it, while any of type 1 makes it primary, even when the name came from another.
    if (ri.name.empty()) ri.name = st.def.indexes[i].name;
    if (li.type == 1) ri.primary = true;
  }
  t.indexes = std::move(real);
  return t;
}

std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t ptr) {
  MapRow m = mapRow(pages, ptr);
  // An empty map row counts as a map with no pages here, while mapSet treats it as damage, because
  // it would have to write into it.
  if (m.bytes.empty()) return {};
  try {
    // No page count limit: pages past the end stay in the list, for check to report.
    return decodeUsageMap(ByteView(m.bytes.data(), m.bytes.size()), pageReader(pages),
                          std::numeric_limits<std::uint32_t>::max(), pages.pageSize());
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
}

// Reads all live rows in map order, then slot order. Each result has two places: at is the slot
// that index entries and locators name, and where is the place the bytes really are. They differ
// just for a moved row.
std::vector<StoredRow> scanRows(Pages& pages, const TableInfo& table) {
  Geometry g = geo(pages);
  std::vector<StoredRow> out;
  for (std::uint32_t pg : mapPages(pages, table.usedMap)) {
    if (pg >= pages.pageCount()) continue;
    const ByteVec& p = pages.read(pg);
    // A page that the map names but that belongs to something else is passed over without an
    // error; checkFile reports such pages on its own.
    if (p[0] != 0x01 || get32(p, 4) != table.page) continue;
    DataRows d = parseData(g, p);
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
      // This also passes over the new places of moved rows, which carry the deleted flag. Such a
      // row is listed once, through the slot that points to it.
      if (d.flags[i] & fmt::kRowDeleted) continue;
      RowPointer at{pg, static_cast<std::uint8_t>(i)};
      if (d.flags[i] & fmt::kRowLookup) {
        if (d.rows[i].size() < 4) damaged("a moved row's pointer is cut short");
        RowPointer where = fromPointer(get32(d.rows[i], 0));
        out.push_back({at, where, rowAt(pages, where)});
      } else {
        out.push_back({at, at, d.rows[i]});
      }
    }
  }
  return out;
}

// Resolves one locator as scanRows does for all. A locator that no longer leads to a live row of
// this table gives the message for a row changed by others, because the row may have been deleted
// since the caller read it. Faults inside a moved row's pointer are reported as damage.
StoredRow readRow(Pages& pages, const TableInfo& table, RowPointer at) {
  Geometry g = geo(pages);
  if (at.page == 0 || at.page >= pages.pageCount())
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  const ByteVec& p = pages.read(at.page);
  if (p[0] != 0x01 || get32(p, 4) != table.page)
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  DataRows d = parseData(g, p);
  if (at.row >= d.rows.size() || (d.flags[at.row] & fmt::kRowDeleted))
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  if (d.flags[at.row] & fmt::kRowLookup) {
    if (d.rows[at.row].size() < 4) damaged("a moved row's pointer is cut short");
    RowPointer where = fromPointer(get32(d.rows[at.row], 0));
    return {at, where, rowAt(pages, where)};
  }
  return {at, at, d.rows[at.row]};
}

// Reads the table list from the catalog, whose definition is always on page 2. A row with a value
// missing or of another type is passed over, so one odd catalog entry does not stop the rest.
std::vector<std::pair<std::string, std::uint32_t>> listTables(Pages& pages) {
  TableInfo sys = loadTableAt(pages, 2, "MSysObjects");
  Codepage cp(pages.codePage());
  const ColumnLayout* id = sys.column("Id");
  const ColumnLayout* name = sys.column("Name");
  const ColumnLayout* type = sys.column("Type");
  const ColumnLayout* flags = sys.column("Flags");
  if (!id || !name || !type) damaged("the catalog lacks its columns");
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& r : scanRows(pages, sys)) {
    RawRow raw = parseRow(sys.layout, r.bytes);
    Value t = columnValue(pages, sys, raw, *type, cp);
    if (!t.as<std::int64_t>() || *t.as<std::int64_t>() != 1) continue;
    if (flags) {
      Value f = columnValue(pages, sys, raw, *flags, cp);
      if (f.as<std::int64_t>() && (*f.as<std::int64_t>() & 0x80000002)) continue;
    }
    Value n = columnValue(pages, sys, raw, *name, cp);
    Value i = columnValue(pages, sys, raw, *id, cp);
    if (!n.as<std::string>() || !i.as<std::int64_t>()) continue;
    if (n.as<std::string>()->starts_with("MSys")) continue;
    out.emplace_back(*n.as<std::string>(),
                     static_cast<std::uint32_t>(*i.as<std::int64_t>() & 0x00FFFFFF));
  }
  return out;
}

// Compares names without regard to ASCII case, but loads the table under the name as the catalog
// spells it.
TableInfo loadTable(Pages& pages, std::string_view name) {
  for (auto& [n, page] : listTables(pages))
    if (lower(n) == lower(name)) return loadTableAt(pages, page, n);
  throw Error("The database engine cannot find the input table or query '" + std::string(name) +
              "'. Make sure it exists and that its name is spelled correctly.");
}

Value columnValue(Pages& pages, const TableInfo& table, const RawRow& row, const ColumnLayout& col,
                  const Codepage& cp) {
  // A Boolean has no bytes of its own and is never null: its value is the bit that for other
  // columns says whether a value is present.
  if (col.kind == Kind::Boolean) return Value(present(row, col));
  auto f = field(row, col);
  if (!f) return Value();
  if (col.kind != Kind::Memo && col.kind != Kind::Ole)
    return decodeScalar(col, *f, table.layout.format, &cp);
  ByteVec data;
  try {
    // For Memo and Ole columns the field holds just a head, which may lead to rows on other pages.
    // The reader follows it through this write's cache, so values stored earlier in the same write
    // are found.
    LongValueReader longValues(pageReader(pages), pages.pageCount(), geo(pages).layout());
    longValues.read(ByteView(f->data(), f->size()), data);
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
  if (col.kind == Kind::Ole) return Value(Bytes{std::move(data)});
  return Value(decodeText(data, table.layout.format, &cp));
}

// Builds the key in index column order from values given by column position. On an empty result
// the reason is in why, if the caller passed one; the row pointer is not part of the key and is
// added by leafEntry.
std::optional<ByteVec> indexKey(const TableInfo& table, const IndexInfo& index,
                                const std::vector<Value>& values, std::string* why) {
  ByteVec key;
  for (auto [num, asc] : index.columns) {
    const ColumnLayout* col = nullptr;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < table.layout.columns.size(); ++i)
      if (table.layout.columns[i].number == num) col = &table.layout.columns[i], pos = i;
    if (!col) {
      if (why) *why = "an index over a column that no longer exists";
      return std::nullopt;
    }
    if (!appendKeyColumn(col->kind, values.at(pos), asc, key, why,
                         table.layout.format == Format::Jet4))
      return std::nullopt;
  }
  return key;
}

std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const TableInfo& table,
                                                         const IndexInfo& index) {
  (void)table;
  // Walks the chain of leaves from the leftmost on, without the nodes above, so it also finds
  // entries that a search from the root would miss. checkFile compares both ways.
  Geometry g = geo(pages);
  std::vector<std::pair<ByteVec, RowPointer>> out;
  std::set<std::uint32_t> seen;
  for (std::uint32_t pg = leftmostLeaf(pages, index.root); pg != 0;) {
    if (!seen.insert(pg).second) damaged("an index's leaf chain loops");
    const ByteVec& p = pages.read(pg);
    if (p[0] != 4) damaged("an index's leaf chain leads to a page that is not a leaf");
    IndexPage ip = parseIndex(g, p);
    for (auto& e : ip.entries) {
      // The shortest sound entry is one key byte and the 4-byte row pointer; the pointer is
      // decoded from the end of the entry below.
      if (e.size() < 5) damaged("an index entry is cut short");
      RowPointer at{(std::uint32_t{e[e.size() - 4]} << 16) | (std::uint32_t{e[e.size() - 3]} << 8) |
                        e[e.size() - 2],
                    e.back()};
      out.emplace_back(keyOf(e), at);
    }
    pg = ip.next;
  }
  return out;
}

// ---- TableWriter ----

TableWriter::TableWriter(Pages& pages, TableInfo& table)
    : pages_(pages), table_(table), cp_(std::make_unique<Codepage>(pages.codePage())) {}

TableWriter::~TableWriter() = default;

std::vector<Value> TableWriter::rowValues(const RawRow& row) {
  std::vector<Value> out;
  for (const auto& c : table_.layout.columns)
    out.push_back(columnValue(pages_, table_, row, c, *cp_));
  return out;
}

RowPointer TableWriter::placeRow(const ByteVec& bytes, std::uint16_t flags) {
  Geometry g = geo(pages_);
  auto fits = [&](std::uint32_t pg) {
    const ByteVec& p = pages_.read(pg);
    if (p[0] != 0x01 || get32(p, 4) != table_.page) return false;
    // These tests match pageFull: fewer than 255 rows, and room for the row and its 2-byte offset.
    std::size_t n = get16(p, g.rowCountAt());
    return n < 255 && get16(p, 2) >= bytes.size() + 2;
  };
  std::uint32_t pg = 0, left = 0;  // left: the page rows went to until now
  auto it = pages_.openDataPage.find(table_.page);
  if (it != pages_.openDataPage.end()) {
    // The page used last in this write is tried first. Otherwise the table's map is searched from
    // its highest page down for one that is really a data page of this table, and that single page
    // is the candidate.
    left = it->second;
  } else {
    auto owned = mapPages(pages_, table_.usedMap);
    for (auto o = owned.rbegin(); o != owned.rend(); ++o) {
      if (*o < pages_.pageCount() && pages_.read(*o)[0] == 0x01 &&
          get32(pages_.read(*o), 4) == table_.page) {
        left = *o;
        break;
      }
    }
  }
  if (left != 0 && fits(left)) pg = left;
  if (pg == 0) {
    // The page rows went to is full for rows like this one: it leaves the free-space map.
    if (left != 0) mapSet(pages_, table_.freeMap, left, false);
    // The owner and type are set before the maps are, so the page already counts as the table's
    // own when either map names it.
    pg = pages_.allocate();
    ByteVec& p = pages_.edit(pg, Pages::kData);
    p[0] = 0x01;
    p[1] = 0x01;
    set32(p, 4, table_.page);
    set16(p, 2, static_cast<std::uint16_t>(g.ps - g.offsetsAt()));
    mapSet(pages_, table_.usedMap, pg, true);
    mapSet(pages_, table_.freeMap, pg, true);
  }
  pages_.openDataPage[table_.page] = pg;
  // The page is fetched again after the map changes instead of using an earlier reference, as
  // those changes edit other pages and may allocate.
  ByteVec& p = pages_.edit(pg, Pages::kData);
  DataRows d = parseData(g, p);
  d.rows.push_back(bytes);
  d.flags.push_back(flags);
  storeData(g, d, p);
  // Judged by the smallest row the table can have, not by the row just placed. A page too small
  // for this row but with room for a smaller one stays in the free-space map until a row is
  // refused there.
  if (pageFull(g, p, leastRow())) mapSet(pages_, table_.freeMap, pg, false);
  return {pg, static_cast<std::uint8_t>(d.rows.size() - 1)};
}

std::size_t TableWriter::leastRow() {
  // Zero means not computed yet. The value depends just on the table's columns, which do not
  // change during a write, so one computation is enough.
  if (leastRow_ == 0) leastRow_ = buildRow(table_.layout, emptyRow(table_.layout)).size();
  return leastRow_;
}

// Returns the bytes to put into the row: a 12-byte head, followed by the data itself when it has
// at most inlineLimit bytes. Longer data goes to long value pages at once, as part of this call.
ByteVec TableWriter::encodeLong(const ColumnLayout& col, const Value& v, std::size_t inlineLimit) {
  Geometry g = geo(pages_);
  ByteVec data;
  if (col.kind == Kind::Memo) {
    auto s = v.as<std::string>();
    if (!s) throw Error("The value given for field '" + col.name + "' is not of its data type.");
    data = encodeText(*s, table_.layout.format, col.extFlags & 0x01, cp_.get());
  } else {
    auto b = v.as<Bytes>();
    if (!b) throw Error("The value given for field '" + col.name + "' is not of its data type.");
    data = b->data;
  }
  // The top two bits of the length word tell how the value is stored, which leaves 30 bits for the
  // length.
  if (data.size() > 0x3FFFFFFF) throw Error("The value of field '" + col.name + "' is too long.");
  ByteVec head(12, 0);
  if (data.size() <= inlineLimit) {
    // Bit 31 marks data kept in the row. A 5-byte value gives the length word 0x80000005 and a
    // field of 12 + 5 = 17 bytes.
    set32(head, 0, static_cast<std::uint32_t>(data.size()) | 0x80000000u);
    head.insert(head.end(), data.begin(), data.end());
    return head;
  }
  // Long value rows go to pages of their own ("LVAL" in place of the owner).
  // The column's own page maps, where the definition has them, list its long value pages.
  const LongValueMaps* maps = nullptr;
  for (const auto& m : table_.longValueMaps)
    if (m.column == col.number && m.usedPages && m.freePages) maps = &m;
  // Open pages are kept per column map, with 0 for columns without maps. A page listed in one
  // column's map therefore does not take rows of another column that has its own.
  std::uint32_t& open = pages_.openLvalPage[maps ? maps->usedPages : 0];
  auto putLval = [&](const ByteVec& row) -> RowPointer {
    std::uint32_t pg = open;
    if (pg != 0) {
      const ByteVec& p = pages_.read(pg);
      if (get16(p, 2) < row.size() + 2 || get16(p, g.rowCountAt()) >= 255) pg = 0;
    }
    if (pg == 0) {
      pg = pages_.allocate();
      ByteVec& p = pages_.edit(pg, Pages::kData);
      p[0] = 0x01;
      p[1] = 0x01;
      std::memcpy(p.data() + 4, "LVAL", 4);
      // The page is zeroed otherwise, and the free-space field is what the test for room reads, so
      // it must hold the room of an empty page from the start.
      set16(p, 2, static_cast<std::uint16_t>(g.ps - g.offsetsAt()));
      open = pg;
      if (maps) {
        mapSet(pages_, maps->usedPages, pg, true);
        mapSet(pages_, maps->freePages, pg, true);
      }
    }
    ByteVec& p = pages_.edit(pg, Pages::kData);
    DataRows d = parseData(g, p);
    d.rows.push_back(row);
    d.flags.push_back(0);
    storeData(g, d, p);
    if (maps && pageFull(g, pages_.read(pg), kLeastLongValueRow))
      mapSet(pages_, maps->freePages, pg, false);
    return {pg, static_cast<std::uint8_t>(d.rows.size() - 1)};
  };
  // The largest row that fits an empty page, its 2-byte offset counted. On a Jet 4 page with
  // offsets from byte 14 that is 4096 - 14 - 2 = 4080 bytes.
  const std::size_t room = g.ps - g.offsetsAt() - 2;
  if (data.size() <= room) {
    RowPointer at = putLval(data);
    // Bit 30 marks a value in a single row, which holds just the data with no pointer in front.
    set32(head, 0, static_cast<std::uint32_t>(data.size()) | 0x40000000u);
    set32(head, 4, pointer(at));
    return head;
  }
  // In a chain each piece starts with the 4-byte pointer to the next one, so 4080 bytes of room
  // carry 4076 of data.
  const std::size_t chunk = room - 4;
  std::uint32_t next = 0;
  std::size_t pieces = (data.size() + chunk - 1) / chunk;
  // The pieces are stored from last to first, because each must hold the place of the one after
  // it. With 4076 bytes a piece, 10000 bytes make three: bytes 8152 to 9999 are stored first with
  // pointer 0, then 4076 to 8151, then 0 to 4075, whose place goes into the head.
  for (std::size_t k = pieces; k-- > 0;) {
    ByteVec row(4);
    set32(row, 0, next);
    std::size_t from = k * chunk, to = std::min(data.size(), from + chunk);
    row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(to));
    open = 0;  // one piece per page keeps every piece whole
    next = pointer(putLval(row));
  }
  set32(head, 0, static_cast<std::uint32_t>(data.size()));
  set32(head, 4, next);
  return head;
}

// Releases the rows of a long value that update has replaced, given the old field bytes. Values
// kept in the row have nothing to release. A pointer that does not lead to a long value page ends
// the walk quietly and leaves the rest alone.
void TableWriter::freeLong(const ByteVec& f) {
  if (f.size() < 12) return;
  std::uint32_t head = get32(f, 0);
  if (head & 0x80000000) return;
  Geometry g = geo(pages_);
  std::uint32_t ptr = get32(f, 4);
  bool chain = !(head & 0x40000000);
  for (int guard = 0; ptr != 0 && guard < 1 << 20; ++guard) {
    RowPointer at = fromPointer(ptr);
    if (at.page == 0 || at.page >= pages_.pageCount()) return;
    ByteVec& p = pages_.edit(at.page, Pages::kData);
    if (p[0] != 0x01 || std::memcmp(p.data() + 4, "LVAL", 4) != 0) return;
    DataRows d = parseData(g, p);
    if (at.row >= d.rows.size()) return;
    // The next pointer is taken before the row is emptied. The count in the loop bounds a chain
    // that leads back to itself.
    ptr = chain && d.rows[at.row].size() >= 4 ? get32(d.rows[at.row], 0) : 0;
    // The slot stays, empty and flagged, so the numbers of the page's other rows, which other
    // values point to, do not change.
    d.rows[at.row].clear();
    d.flags[at.row] = fmt::kRowDeleted;
    storeData(g, d, p);
  }
}

void TableWriter::checkIndexable(const std::vector<Value>& values) {
  // Tries every index and throws away the keys. append does this before it places the row, so a
  // value that some index cannot hold does not leave a row with part of its index entries.
  for (const auto& idx : table_.indexes) {
    std::string why;
    if (!indexKey(table_, idx, values, &why))
      throw Error("The change cannot be written: table '" + table_.name + "' has " + why +
                  " (index '" + idx.name + "').");
  }
}

// Adds one leaf entry, key and row pointer. index must be a reference into table_.indexes, not a
// copy, since its position there is worked out from its address for the statistics.
void TableWriter::indexInsert(const IndexInfo& index, ByteVec entry) {
  Geometry g = geo(pages_);
  const ByteVec key = keyOf(entry);
  const bool unique = (index.flags & 0x01) || index.primary;
  bool keyNull = true;
  {
    // A key is null when every column's flag says so.
    std::size_t at = 0;
    (void)at;
    keyNull =
        std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
  }
  // Tested before flag 0x02 is looked at, so a primary key refuses a null key even if the index
  // would otherwise leave it out.
  if (index.primary && keyNull) throw Error("Index or primary key cannot contain a Null value.");
  if ((index.flags & 0x02) && keyNull) return;

  auto duplicate = []() {
    throw Error(
        "The changes you requested to the table were not successful because they would create "
        "duplicate values in the index, primary key, or relationship.");
  };
  // Recursive insert; returns the pieces (last entry, page) that take `pg`'s place in its
  // parent, left to right. Pages are edited in their parsed form, held by `pages_` until the
  // write ends. A node bounds each child by the child's last entry and reaches its last
  // child either through its last entry or, as other writers lay trees out, through its
  // tail page; both forms are kept as found.
  using Pieces = std::vector<std::pair<ByteVec, std::uint32_t>>;
  std::function<Pieces(std::uint32_t, bool, int)> insert = [&](std::uint32_t pg, bool isRoot,
                                                               int depth) -> Pieces {
    if (depth > 32) damaged("an index is too deep");
    // This pointer is fetched again after calls that may bring other pages into the parsed cache
    // or split this one.
    IndexPage* cur = &pages_.index(pg);
    bool atEnd = false;  // the entry lands after every other on the level's last page
    if (cur->type == 3) {
      if (cur->entries.empty() && cur->tail == 0) damaged("an index node is empty");
      // The child another reader's search for this entry descends to.
      std::size_t i = 0;
      while (i < cur->entries.size() && nodeKey(cur->entries[i]) < entry) ++i;
      const bool viaTail = i == cur->entries.size() && cur->tail != 0;
      // An entry above every bound goes to the last child, whose bound is then raised below. The
      // step back is in range, since a node with neither entries nor tail was refused just above.
      if (i == cur->entries.size() && !viaTail) --i;  // past the last entry: it grows
      const std::uint32_t child = viaTail ? cur->tail : nodeChild(cur->entries[i]);
      Pieces res = insert(child, false, depth + 1);
      cur = &pages_.index(pg);
      atEnd = cur->next == 0 && (viaTail || i + 1 == cur->entries.size());
      if (viaTail) {
        // The tail child has no bound in this node, so when it did not split nothing here needs to
        // change. Its new last entry is still passed up, as the parent's bound for this node may
        // depend on it.
        if (res.size() == 1) return {{res[0].first, pg}};  // the tail bounds nothing above
        for (std::size_t k = 0; k + 1 < res.size(); ++k)
          cur->entries.push_back(nodeEntry(res[k].first, res[k].second));
        // After a split of the tail child, the left part gets an ordinary entry with its bound,
        // and the rightmost part becomes the tail, so the node keeps its form.
        cur->tail = res.back().second;
      } else {
        ByteVec bound = nodeEntry(res[0].first, res[0].second);
        // The child kept its page and its last entry, so this node stays as it is and is not
        // marked as changed.
        if (res.size() == 1 && bound == cur->entries[i]) return {{lastOf(pg), pg}};
        // The first piece takes over the child's old entry, because the left part of a split keeps
        // the page number. Further pieces go in directly after it, which keeps the entries in
        // order.
        cur->entries[i] = std::move(bound);
        for (std::size_t k = 1; k < res.size(); ++k)
          cur->entries.insert(cur->entries.begin() + static_cast<std::ptrdiff_t>(i + k),
                              nodeEntry(res[k].first, res[k].second));
      }
    } else {
      // The row pointer is part of the comparison, so the place is well defined even among many
      // rows with the same key.
      auto pos = std::lower_bound(cur->entries.begin(), cur->entries.end(), entry);
      atEnd = cur->next == 0 && pos == cur->entries.end();
      auto sameKey = [&](const ByteVec& e) {
        return e.size() == entry.size() && std::equal(key.begin(), key.end(), e.begin());
      };
      if (unique && !keyNull) {
        // Entries are sorted by key first, so an equal key can be just next to the insert
        // position. The neighbours on this page are tested, and at either edge also the last entry
        // of the previous leaf or the first of the next one.
        if (pos != cur->entries.end() && sameKey(*pos)) duplicate();
        if (pos != cur->entries.begin() && sameKey(*(pos - 1))) duplicate();
        if (pos == cur->entries.begin() && cur->prev) {
          const IndexPage& pv = pages_.index(cur->prev);
          if (!pv.entries.empty() && sameKey(pv.entries.back())) duplicate();
        }
        if (pos == cur->entries.end() && cur->next) {
          const IndexPage& nx = pages_.index(cur->next);
          if (!nx.entries.empty() && sameKey(nx.entries.front())) duplicate();
        }
      }
      // A key the index did not hold counts in its statistics.
      bool known = (pos != cur->entries.end() && sameKey(*pos)) ||
                   (pos != cur->entries.begin() && sameKey(*(pos - 1)));
      if (!known && pos == cur->entries.begin() && cur->prev) {
        const IndexPage& pv = pages_.index(cur->prev);
        known = !pv.entries.empty() && sameKey(pv.entries.back());
        cur = &pages_.index(pg);
      }
      if (!known && pos == cur->entries.end() && cur->next) {
        const IndexPage& nx = pages_.index(cur->next);
        known = !nx.entries.empty() && sameKey(nx.entries.front());
        cur = &pages_.index(pg);
      }
      pos = std::lower_bound(cur->entries.begin(), cur->entries.end(), entry);
      cur->entries.insert(pos, entry);
      if (!known) {
        // The position of the index in the table, taken from its address, selects the counter that
        // finish() adds to that index's statistics.
        const auto n = static_cast<std::size_t>(&index - table_.indexes.data());
        if (newKeys_.size() < table_.indexes.size()) newKeys_.resize(table_.indexes.size());
        if (n < newKeys_.size()) ++newKeys_[n];
      }
    }
    pages_.indexChanged(pg);
    // The parsed page may be too full at this point, which is allowed because nothing packs it
    // before split has divided it.
    if (indexFits(g, *cur)) return {{lastOf(pg), pg}};
    return split(pg, isRoot, atEnd);
  };
  insert(index.root, true, 0);
}

// The last entry under `pg`: the bound its parent's entry must hold.
ByteVec TableWriter::lastOf(std::uint32_t pg) {
  // An empty result means that no entry was found below. A tail child without one falls back to
  // the node's own last entry, since removals can leave leaves empty.
  std::function<std::optional<ByteVec>(std::uint32_t, int)> last =
      [&](std::uint32_t n, int depth) -> std::optional<ByteVec> {
    if (depth > 32) damaged("an index is too deep");
    const IndexPage& ip = pages_.index(n);
    if (ip.type == 4) {
      if (ip.entries.empty()) return std::nullopt;
      return ip.entries.back();
    }
    if (ip.tail != 0)
      if (auto t = last(ip.tail, depth + 1)) return t;
    const IndexPage& again = pages_.index(n);
    if (again.entries.empty()) return std::nullopt;
    return nodeKey(again.entries.back());
  };
  auto k = last(pg, 0);
  if (!k) damaged("an index page is empty");
  return *k;
}

// Splits the overfull page `pg` in two halves of about equal stored bytes, or, when the
// entry went to the end of the level's last page, keeps all but that entry. A root keeps
// its page and gets the halves as children; another page gets a new right sibling. A
// node's tail, if any, goes with its right half, where its last entries are.
std::vector<std::pair<ByteVec, std::uint32_t>> TableWriter::split(std::uint32_t pg, bool isRoot,
                                                                  bool atEnd) {
  Geometry g = geo(pages_);
  IndexPage whole = pages_.index(pg);
  const std::size_t n = whole.entries.size();
  if (n < 2) throw Error("Internal error: an index entry does not fit a page.");
  const std::size_t prefix = sharedPrefix(whole, g.jet4);
  std::size_t total = indexBytes(whole, g.jet4), acc = 0, cut = 0;
  // The stored size leaves out the shared prefix for all but the first entry, matching indexBytes.
  // For four entries of 10 stored bytes, the total is 40: one gives 20 <= 40, two give 40 <= 40,
  // three give 60, so the cut is after two.
  auto stored = [&](std::size_t i) { return whole.entries[i].size() - (i > 0 ? prefix : 0); };
  while (cut < n && 2 * (acc + stored(cut)) <= total) acc += stored(cut++);
  // Both sides must get at least one entry, even if a single large one outweighs all the others.
  cut = std::clamp<std::size_t>(cut, 1, n - 1);
  IndexPage left = whole, right = whole;
  if (atEnd) {
    // Rows appended in key order: the left page stays full, as a fresh load would leave it.
    left.entries.assign(whole.entries.begin(), whole.entries.end() - 1);
    // Just used when everything but the new entry fits one page; otherwise the cut near the middle
    // stands.
    if (indexFits(g, left)) cut = n - 1;
  }
  left.entries.assign(whole.entries.begin(),
                      whole.entries.begin() + static_cast<std::ptrdiff_t>(cut));
  right.entries.assign(whole.entries.begin() + static_cast<std::ptrdiff_t>(cut),
                       whole.entries.end());
  // The tail is the last child of the node and so belongs to the right half. If the left half kept
  // it, one child would be reached twice.
  left.tail = 0;
  if (!indexFits(g, left) || !indexFits(g, right))
    throw Error("Internal error: an index page cannot be split.");
  if (isRoot) {
    // The root's page number is recorded in the table definition and must not change. Both halves
    // therefore move to new pages, and the old page becomes a node one level higher; a root that
    // was a leaf at level 0 becomes a node at level 1.
    std::uint32_t l = pages_.allocate(), r = pages_.allocate();
    left.prev = 0, left.next = r;
    right.prev = l, right.next = 0;
    IndexPage root;
    root.type = 3;
    root.owner = whole.owner;
    root.level = static_cast<std::uint8_t>(whole.level + 1);
    pages_.setIndex(l, std::move(left));
    pages_.setIndex(r, std::move(right));
    // A tree that reaches its last child through the tail keeps doing so.
    root.entries = {nodeEntry(lastOf(l), l)};
    if (whole.tail != 0)
      root.tail = r;
    else
      root.entries.push_back(nodeEntry(lastOf(r), r));
    pages_.setIndex(pg, std::move(root));
    return {{lastOf(pg), pg}};
  }
  std::uint32_t r = pages_.allocate();
  // The left half keeps the old page, so the previous sibling's link stays right. The chain
  // becomes pg, r, old next, and the old next page has to point back to r, which is done below.
  right.prev = pg;
  left.next = r;
  if (whole.next) {
    pages_.index(whole.next).prev = r;
    pages_.indexChanged(whole.next);
  }
  pages_.setIndex(r, std::move(right));
  pages_.setIndex(pg, std::move(left));
  return {{lastOf(pg), pg}, {lastOf(r), r}};
}

// Looks along the leaves for the exact entry, row pointer included, and does nothing if it is
// absent. The bounds in the nodes above are left alone: they may now lie above the child's last
// entry, but they are still upper bounds. A leaf can become empty and stays in the chain.
void TableWriter::indexRemove(const IndexInfo& index, const ByteVec& entry) {
  for (std::uint32_t pg = leftmostLeaf(pages_, index.root); pg != 0;) {
    IndexPage& ip = pages_.index(pg);
    auto it = std::find(ip.entries.begin(), ip.entries.end(), entry);
    if (it != ip.entries.end()) {
      ip.entries.erase(it);
      pages_.indexChanged(pg);
      return;
    }
    pg = ip.next;
  }
}

// Columns without a value become null. The long values, the row and its index entries go into the
// cached pages in that order. A duplicate key is found just when the entry is inserted, after the
// row is placed, so a caller must not commit after an exception.
RowPointer TableWriter::append(const std::vector<Assigned>& values, std::vector<Value>* stored) {
  const auto& cols = table_.layout.columns;
  std::vector<Value> all(cols.size());
  for (const auto& a : values) all.at(a.column) = a.value;
  std::uint32_t nextAuto = table_.autoNumber;
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].autoNumber() && cols[i].kind == Kind::Long)
      all[i] = Value(std::int64_t{++nextAuto});
  // Encode with long values inline first; move them out if the row gets too big.
  Geometry g = geo(pages_);
  const std::size_t maxRow = g.ps - g.offsetsAt() - 2;
  ByteVec bytes;
  // The first pass keeps long values of up to 512 bytes in the row. If the row comes out larger
  // than maxRow, the second pass rebuilds it with each non-empty long value reduced to its 12-byte
  // head.
  for (std::size_t limit : {std::size_t{512}, std::size_t{0}}) {
    RawRow raw = emptyRow(table_.layout);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto& c = cols[i];
      if (c.kind == Kind::Boolean) {
        auto b = all[i].as<bool>();
        setBoolean(raw, table_.layout, c,
                   b ? *b : (all[i].as<std::int64_t>() && *all[i].as<std::int64_t>()));
      } else if (all[i].isNull()) {
        setField(raw, table_.layout, c, std::nullopt);
      } else if (c.kind == Kind::Memo || c.kind == Kind::Ole) {
        setField(raw, table_.layout, c, encodeLong(c, all[i], limit));
      } else {
        setField(raw, table_.layout, c, encodeScalar(c, all[i], table_.layout.format, cp_.get()));
      }
    }
    bytes = buildRow(table_.layout, raw);
    if (bytes.size() <= maxRow) break;
    if (limit == 0) throw Error("The record is too large.");
  }
  checkIndexable(all);
  RowPointer at = placeRow(bytes, 0);
  for (const auto& idx : table_.indexes)
    indexInsert(idx, leafEntry(*indexKey(table_, idx, all, nullptr), at));
  // The counters change in memory and reach the definition page in finish(), which changed_ tells
  // to do its work.
  table_.autoNumber = nextAuto;
  ++table_.rowCount;
  changed_ = true;
  if (stored) *stored = std::move(all);
  return at;
}

void TableWriter::update(RowPointer at, const std::vector<Assigned>& expected,
                         const std::vector<Assigned>& values) {
  Geometry g = geo(pages_);
  const auto& cols = table_.layout.columns;
  // sr.at is the slot the caller named and sr.where the place of the bytes. Index entries use at
  // throughout, so they stay valid when the row moves.
  StoredRow sr = readRow(pages_, table_, at);
  RawRow raw = parseRow(table_.layout, sr.bytes);
  std::vector<Value> before = rowValues(raw);
  // The optimistic check: all expected values are compared before anything is changed, so a row
  // altered by someone else is left as it is.
  for (const auto& e : expected)
    if (before.at(e.column) != e.value)
      throw Error(
          "Row cannot be located for updating. Some values may have been changed since it was last "
          "read.");
  std::vector<Value> after = before;
  for (const auto& a : values) after.at(a.column) = a.value;
  // Writing the values a row already has touches no page, so a commit after it has nothing to do.
  if (after == before) return;
  // Collects the indexes with at least one column whose value really changed. The pointers lead
  // into table_.indexes, as indexInsert requires.
  std::vector<const IndexInfo*> touched;
  for (const auto& idx : table_.indexes) {
    for (auto [num, asc] : idx.columns) {
      bool hit = false;
      for (const auto& a : values)
        if (cols.at(a.column).number == num && before[a.column] != after[a.column]) hit = true;
      if (hit) {
        touched.push_back(&idx);
        break;
      }
    }
  }
  // Holds copies of the old heads, taken before setField replaces them. Their rows are released at
  // the very end, once the new row is in place.
  std::vector<ByteVec> oldLongs;
  for (const auto& a : values) {
    const auto& c = cols.at(a.column);
    if (before[a.column] == after[a.column]) continue;
    if (c.kind == Kind::Boolean) {
      auto b = a.value.as<bool>();
      setBoolean(raw, table_.layout, c, b && *b);
    } else if (a.value.isNull()) {
      if (c.kind == Kind::Memo || c.kind == Kind::Ole)
        if (auto f = field(raw, c)) oldLongs.push_back(*f);
      setField(raw, table_.layout, c, std::nullopt);
    } else if (c.kind == Kind::Memo || c.kind == Kind::Ole) {
      if (auto f = field(raw, c)) oldLongs.push_back(*f);
      setField(raw, table_.layout, c, encodeLong(c, a.value, 512));
    } else {
      setField(raw, table_.layout, c, encodeScalar(c, a.value, table_.layout.format, cp_.get()));
    }
  }
  ByteVec bytes = buildRow(table_.layout, raw);
  const std::size_t maxRow = g.ps - g.offsetsAt() - 2;
  if (bytes.size() > maxRow) {
    for (const auto& a : values) {
      const auto& c = cols.at(a.column);
      if ((c.kind == Kind::Memo || c.kind == Kind::Ole) && !a.value.isNull())
        setField(raw, table_.layout, c, encodeLong(c, a.value, 0));
    }
    bytes = buildRow(table_.layout, raw);
    if (bytes.size() > maxRow) throw Error("The record is too large.");
  }
  // Both keys are needed: the old one to find the entry to remove, the new one to insert. Testing
  // both first keeps an index from losing its entry with no replacement.
  for (const auto* idx : touched) {
    std::string why;
    if (!indexKey(table_, *idx, after, &why) || !indexKey(table_, *idx, before, &why))
      throw Error("The change cannot be written: table '" + table_.name + "' has " + why +
                  " (index '" + idx->name + "').");
  }
  // Keys of the touched indexes, checked for duplicates before any page changes.
  for (const auto* idx : touched) {
    ByteVec oldEntry = leafEntry(*indexKey(table_, *idx, before, nullptr), at);
    // The old entry goes first. If the new values encode to the same key in a unique index, the
    // row's own old entry would otherwise count as a duplicate.
    indexRemove(*idx, oldEntry);
    indexInsert(*idx, leafEntry(*indexKey(table_, *idx, after, nullptr), at));
  }
  // Rewrite in place when the page has room, else move the row behind a pointer.
  ByteVec& wp = pages_.edit(sr.where.page, Pages::kData);
  DataRows d = parseData(g, wp);
  // Size of the page with the old row exchanged for the new one. With 4000 bytes used and a row
  // growing from 200 to 260, it is 4060, which fits 4096; growing to 300 gives 4100, and the row
  // has to move.
  std::size_t used = dataUsed(g, d) - d.rows[sr.where.row].size() + bytes.size();
  if (used <= g.ps) {
    // The flags are left alone, so a row that already lives behind a pointer keeps the deleted
    // flag that hides it from a direct scan.
    d.rows[sr.where.row] = bytes;
    storeData(g, d, wp);
  } else {
    bool firstMove = sr.where == at;
    // A row that had moved before gives up its second place, and the first slot will point to the
    // third. There is never a chain of pointers, which readRow and scanRows would not follow.
    if (!firstMove) {
      d.rows[sr.where.row].clear();
      d.flags[sr.where.row] = fmt::kRowDeleted;
      storeData(g, d, wp);
    }
    pages_.openDataPage.erase(table_.page);
    RowPointer to = placeRow(bytes, fmt::kRowDeleted);  // reached only through the pointer
    ByteVec& ap = pages_.edit(at.page, Pages::kData);
    // Parsed after placeRow, which may have added a row to this very page; storing an earlier copy
    // would lose it.
    DataRows ad = parseData(g, ap);
    // The first slot stays and holds just the 4-byte pointer, so index entries and locators that
    // name it still lead to the row.
    ad.rows[at.row] = ByteVec(4);
    set32(ad.rows[at.row], 0, pointer(to));
    ad.flags[at.row] = fmt::kRowLookup;
    storeData(g, ad, ap);
  }
  for (const auto& f : oldLongs) freeLong(f);
  changed_ = true;
}

void TableWriter::finish() {
  // Nothing to do when no row was written. The maps need nothing here, since mapSet has changed
  // them along the way; this writes the counters alone.
  if (!changed_) return;
  const fmt::Layout& layout = geo(pages_).layout();
  ByteVec& p = pages_.edit(table_.page, Pages::kDefinition);
  set32(p, layout.tdefRowCount, table_.rowCount);
  set32(p, layout.tdefAutoNumber, table_.autoNumber);
  // Each index's second statistic counts the distinct keys it was given; like Access, a
  // removal leaves it be (the first is a row count only a compaction sets).
  for (std::size_t i = 0; i < newKeys_.size(); ++i) {
    const std::size_t at = layout.tdefRealIndexStats + i * layout.realIndexStatsSize + 4;
    // Skips indexes without new keys and statistics that lie beyond the definition's first page,
    // the one edited here.
    if (newKeys_[i] && at + 4 <= p.size()) set32(p, at, get32(p, at) + newKeys_[i]);
  }
  // Clearing the counts makes a second finish() harmless: the new keys are not added to the
  // statistics twice.
  newKeys_.clear();
  changed_ = false;
}

// ---- check ----

namespace {

// The tree above the leaves: node entries in order, each an upper bound of its child
// and above everything in the child before it. Returns the first fault found.
std::optional<std::string> treeProblem(Pages& pages, std::uint32_t root) {
  // Descends from the root and carries the previous entry's key as the lower bound. A parse error
  // met on the way is turned into the returned text, so checkFile can go on with the table's other
  // tests.
  Geometry g = geo(pages);
  std::function<std::optional<std::string>(std::uint32_t, int)> walk =
      [&](std::uint32_t pg, int depth) -> std::optional<std::string> {
    if (depth > 32) return "the tree is too deep";
    if (pg == 0 || pg >= pages.pageCount()) return "a node points outside the file";
    const ByteVec& p = pages.read(pg);
    if (p[0] == 4) return std::nullopt;
    if (p[0] != 3) return "a node points to page " + std::to_string(pg) + ", not an index page";
    IndexPage ip = parseIndex(g, p);
    ByteVec lowerBound;
    for (const auto& e : ip.entries) {
      // A leaf entry has at least 5 bytes, and a node adds the 4-byte child page.
      if (e.size() < 9) return "a node entry is cut short";
      const ByteVec key = nodeKey(e);
      if (!lowerBound.empty() && key <= lowerBound)
        return "node page " + std::to_string(pg) + " is out of order";
      std::uint32_t child = nodeChild(e);
      if (child == 0 || child >= pages.pageCount()) return "a node points outside the file";
      IndexPage c = parseIndex(g, pages.read(child));
      if (!c.entries.empty()) {
        const ByteVec last = c.type == 3 ? nodeKey(c.entries.back()) : c.entries.back();
        const ByteVec first = c.type == 3 ? nodeKey(c.entries.front()) : c.entries.front();
        // The bound may be higher than the child's last entry, as indexRemove leaves bounds
        // behind, but not lower: a search would then pass this child by. Empty children are
        // accepted for the same reason.
        if (last > key) return "page " + std::to_string(child) + " holds keys above its node entry";
        if (!lowerBound.empty() && first <= lowerBound)
          return "page " + std::to_string(child) + " holds keys below its node entry's range";
      }
      if (auto bad = walk(child, depth + 1)) return bad;
      lowerBound = key;
    }
    if (ip.tail != 0) {
      // The last child, reached past every entry.
      if (ip.tail >= pages.pageCount()) return "a node's tail points outside the file";
      IndexPage c = parseIndex(g, pages.read(ip.tail));
      if (!c.entries.empty() && !lowerBound.empty() &&
          (c.type == 3 ? nodeKey(c.entries.front()) : c.entries.front()) <= lowerBound)
        return "tail page " + std::to_string(ip.tail) + " holds keys below its node's entries";
      if (auto bad = walk(ip.tail, depth + 1)) return bad;
    }
    return std::nullopt;
  };
  try {
    return walk(root, 0);
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

// The search another reader makes for one leaf entry: from the root, at each node the
// first entry at or above it (a node entry bounds its child by the child's last entry),
// or the node's tail page when every entry lies below it; then the entry on that leaf.
// Nothing else is followed, so an entry that only a walk along the leaves reaches is
// lost to such readers.
class RootSearch {
 public:
  RootSearch(Pages& pages, std::uint32_t root) : pages_(pages), root_(root) {}
  // Tells whether the exact entry, row pointer included, is reached. The descent follows the same
  // rule as indexInsert, so an entry placed there is also looked for there.
  bool finds(const ByteVec& entry) {
    std::uint32_t pg = root_;
    for (int depth = 0; depth < 32; ++depth) {
      const IndexPage* ip = page(pg);
      if (!ip) return false;
      // Relies on the leaf being sorted; an entry out of order on its leaf can be missed here as
      // well.
      if (ip->type == 4) return std::binary_search(ip->entries.begin(), ip->entries.end(), entry);
      auto it = std::find_if(ip->entries.begin(), ip->entries.end(), [&](const ByteVec& e) {
        return e.size() > 4 &&
               !std::lexicographical_compare(e.begin(), e.end() - 4, entry.begin(), entry.end());
      });
      pg = it != ip->entries.end() ? nodeChild(*it) : ip->tail;
      if (pg == 0) return false;
    }
    return false;
  }

 private:
  // Parses each page once, however many keys are looked up. Pages outside the file or of another
  // type are remembered as empty, and the search that met them fails.
  const IndexPage* page(std::uint32_t n) {
    auto it = cache_.find(n);
    if (it != cache_.end()) return it->second ? &*it->second : nullptr;
    std::optional<IndexPage> ip;
    if (n < pages_.pageCount()) {
      const ByteVec& p = pages_.read(n);
      if (p[0] == 3 || p[0] == 4) ip = parseIndex(geo(pages_), p);
    }
    return cache_.emplace(n, std::move(ip)).first->second ? &*cache_.at(n) : nullptr;
  }

  Pages& pages_;
  std::uint32_t root_;
  std::map<std::uint32_t, std::optional<IndexPage>> cache_;

 public:
  template <class F>
  void forEachPage(F f) const {  // the index pages the searches passed through
    for (const auto& [n, ip] : cache_)
      if (ip) f(n);
  }
};

// The pages a long value's field leads to (none when it is kept in the row).
std::vector<std::uint32_t> longValuePages(Pages& pages, const ByteVec& f) {
  std::vector<std::uint32_t> out;
  if (f.size() < 12 || (get32(f, 0) & 0x80000000u)) return out;
  const bool chain = !(get32(f, 0) & 0x40000000u);
  for (std::uint32_t ptr = get32(f, 4); ptr != 0 && out.size() < (1u << 20);) {
    RowPointer at = fromPointer(ptr);
    out.push_back(at.page);
    if (!chain) break;
    ByteVec row = rowAt(pages, at);
    ptr = row.size() >= 4 ? get32(row, 0) : 0;
  }
  return out;
}

// An index key as the values of its columns, for messages.
std::string keyText(const TableInfo& t, const IndexInfo& idx, const std::vector<Value>& values) {
  std::string out;
  for (auto [num, asc] : idx.columns) {
    for (std::size_t i = 0; i < t.layout.columns.size(); ++i) {
      if (t.layout.columns[i].number != num) continue;
      if (!out.empty()) out += ", ";
      out += t.layout.columns[i].name + "=";
      if (values[i].isNull())
        out += "null";
      else
        values[i].appendText(out);
    }
  }
  return out;
}

}  // namespace

// Changes nothing in the file and collects problems instead of stopping at the first. An Error in
// one table ends the tests of that table alone; if the catalog cannot be read there are no tables
// to go through, so that is the single result.
std::vector<std::string> checkFile(PageFile& file) {
  constexpr std::size_t kLostShown = 20;  // keys named per index; the rest are counted
  std::vector<std::string> problems;
  Pages pages(file);
  Geometry g = geo(pages);
  std::vector<std::pair<std::string, std::uint32_t>> tables;
  try {
    tables = listTables(pages);
  } catch (const Error& e) {
    return {std::string("catalog: ") + e.what()};
  }
  // Owner of every data page, from the pages themselves.
  std::map<std::uint32_t, std::vector<std::uint32_t>> dataPagesOf;
  for (std::uint32_t pg = 3; pg < pages.pageCount(); ++pg) {
    const ByteVec& p = pages.read(pg);
    // Long value pages have "LVAL" where a data page has its owner, so without this test those
    // letters would be taken as a page number.
    if (p[0] == 0x01 && std::memcmp(p.data() + 4, "LVAL", 4) != 0)
      dataPagesOf[get32(p, 4)].push_back(pg);
  }
  Codepage cp(pages.codePage());
  std::set<std::uint32_t> inUse;  // pages the user tables' rows, definitions and indexes hold
  for (const auto& [name, page] : tables) {
    const std::string where = "table '" + name + "': ";
    try {
      TableInfo t = loadTableAt(pages, page, name);
      inUse.insert(page);
      auto owned = mapPages(pages, t.usedMap);
      std::set<std::uint32_t> ownedSet(owned.begin(), owned.end());
      for (auto pg : dataPagesOf[page])
        if (!ownedSet.count(pg)) {
          // A page with live rows outside the map hides them from every reader.
          DataRows d = parseData(g, pages.read(pg));
          bool live = false;
          for (std::size_t i = 0; i < d.rows.size(); ++i)
            if (!(d.flags[i] & fmt::kRowDeleted)) live = true;
          if (live)
            problems.push_back(where + "data page " + std::to_string(pg) +
                               " holds rows but is missing from the table's page map");
        }
      for (auto pg : owned) {
        if (pg >= pages.pageCount()) {
          problems.push_back(where + "the page map names page " + std::to_string(pg) +
                             " past the end of the file");
          continue;
        }
        const ByteVec& p = pages.read(pg);
        if (p[0] != 0x01 || get32(p, 4) != page)
          problems.push_back(where + "the page map names page " + std::to_string(pg) +
                             ", which is not one of its data pages");
      }
      // A page marked as having room must be one of the table's and able to take a row.
      const std::size_t least = buildRow(t.layout, emptyRow(t.layout)).size();
      for (auto pg : mapPages(pages, t.freeMap)) {
        if (!ownedSet.count(pg))
          problems.push_back(where + "the free-space map names page " + std::to_string(pg) +
                             ", which is not in the table's page map");
        else if (pg < pages.pageCount() && pageFull(g, pages.read(pg), least))
          problems.push_back(where + "the free-space map names page " + std::to_string(pg) +
                             ", which is full");
      }
      auto rows = scanRows(pages, t);
      // Both the named slot and the real place of a moved row count as used.
      for (const auto& r : rows) inUse.insert({r.at.page, r.where.page});
      // Each moved row is counted once, because scanRows lists it by its first slot, so the result
      // can be compared directly with the recorded count.
      if (rows.size() != t.rowCount)
        problems.push_back(where + "the definition records " + std::to_string(t.rowCount) +
                           " rows, the pages hold " + std::to_string(rows.size()));
      std::vector<std::vector<Value>> values;
      for (const auto& r : rows) {
        RawRow raw = parseRow(t.layout, r.bytes);
        std::vector<Value> v;
        for (const auto& c : t.layout.columns) v.push_back(columnValue(pages, t, raw, c, cp));
        values.push_back(std::move(v));
      }
      // Long value pages: in the page map of their column, where the definition lists one.
      for (const auto& c : t.layout.columns) {
        if (c.kind != Kind::Memo && c.kind != Kind::Ole) continue;
        const LongValueMaps* maps = nullptr;
        for (const auto& m : t.longValueMaps)
          if (m.column == c.number && m.usedPages && m.freePages) maps = &m;
        std::set<std::uint32_t> mapped, held;
        if (maps) {
          auto u = mapPages(pages, maps->usedPages);
          mapped.insert(u.begin(), u.end());
        }
        for (const auto& r : rows) {
          auto f = field(parseRow(t.layout, r.bytes), c);
          if (!f) continue;
          // Pages are collected even for a column without maps, because the test against the
          // file's map at the end needs them.
          for (auto pg : longValuePages(pages, *f)) {
            inUse.insert(pg);
            held.insert(pg);
          }
        }
        if (!maps) continue;
        for (auto pg : held)
          if (!mapped.count(pg))
            problems.push_back(where + "long value page " + std::to_string(pg) + " of column '" +
                               c.name + "' is missing from the column's page map");
        for (auto pg : mapPages(pages, maps->freePages)) {
          if (!mapped.count(pg))
            problems.push_back(where + "the free-space map of column '" + c.name + "' names page " +
                               std::to_string(pg) + ", which is not in the column's page map");
          else if (pg < pages.pageCount() && pageFull(g, pages.read(pg), kLeastLongValueRow))
            problems.push_back(where + "the free-space map of column '" + c.name + "' names page " +
                               std::to_string(pg) + ", which is full");
        }
      }
      for (const auto& idx : t.indexes) {
        std::vector<std::pair<ByteVec, RowPointer>> expect;
        bool encodable = true;
        for (std::size_t i = 0; i < rows.size() && encodable; ++i) {
          auto k = indexKey(t, idx, values[i], nullptr);
          if (!k) {
            encodable = false;
            break;
          }
          bool allNull =
              std::all_of(k->begin(), k->end(), [](std::uint8_t b) { return b == 0 || b == 0xFF; });
          // Mirrors indexInsert: an index with flag 0x02 has no entry for a null key, so none is
          // expected.
          if ((idx.flags & 0x02) && allNull) continue;
          // Entries are built with the slot that names the row, not with its moved place, as
          // append and update do.
          expect.emplace_back(leafEntry(*k, rows[i].at), rows[i].at);
        }
        auto found = indexEntries(pages, t, idx);
        if (auto bad = treeProblem(pages, idx.root))
          problems.push_back(where + "index '" + idx.name + "': " + *bad);
        std::vector<ByteVec> foundEntries;
        for (auto& [k, at] : found) foundEntries.push_back(leafEntry(k, at));
        if (!std::is_sorted(foundEntries.begin(), foundEntries.end()))
          problems.push_back(where + "index '" + idx.name + "' is out of order");
        if (!encodable) {
          // Without keys there is nothing to compare entry by entry, so just the number of entries
          // is looked at, and not for an index that leaves null keys out.
          if (found.size() != expect.size() && found.size() != rows.size() && !(idx.flags & 0x02))
            problems.push_back(where + "index '" + idx.name + "' holds " +
                               std::to_string(found.size()) + " entries for " +
                               std::to_string(rows.size()) + " rows");
          continue;
        }
        std::vector<ByteVec> want;
        for (auto& [e, at] : expect) want.push_back(e);
        // Both sides are sorted before they are compared, so a wrong order, already reported
        // above, does not show up again as a mismatch.
        std::sort(want.begin(), want.end());
        std::vector<ByteVec> have = foundEntries;
        std::sort(have.begin(), have.end());
        if (want != have)
          problems.push_back(where + "index '" + idx.name + "' does not match the rows (" +
                             std::to_string(have.size()) + " entries, " +
                             std::to_string(want.size()) + " expected)");
        // Every row's entry must be reached from the root, as other readers look it up.
        RootSearch search(pages, idx.root);
        std::size_t lost = 0;
        for (std::size_t i = 0, e = 0; i < rows.size() && e < expect.size(); ++i) {
          // expect holds a subset of the rows in the same order, so one pass with two positions
          // pairs them. If the second of three rows was left out, it does not match the waiting
          // entry of the third and is skipped.
          if (expect[e].second != rows[i].at) continue;  // a null key the index leaves out
          // Every lost key is counted, but just the first 20 are named. With 25 lost there are 20
          // messages and one that gives the other 5.
          if (!search.finds(expect[e].first) && ++lost <= kLostShown)
            problems.push_back(where + "index '" + idx.name + "': key " +
                               keyText(t, idx, values[i]) + " is not found from the index root");
          ++e;
        }
        if (lost > kLostShown)
          problems.push_back(where + "index '" + idx.name +
                             "': " + std::to_string(lost - kLostShown) +
                             " more keys are not found from the index root");
        // The pages the searches went through count as in use, nodes as well as leaves.
        search.forEachPage([&](std::uint32_t n) { inUse.insert(n); });
        if ((idx.flags & 0x01) || idx.primary) {
          // want is sorted, so equal keys of different rows are neighbours. Null keys are exempt
          // by the same test that indexInsert uses.
          for (std::size_t i = 1; i < want.size(); ++i)
            if (keyOf(want[i]) == keyOf(want[i - 1]) &&
                !std::all_of(want[i].begin(), want[i].end() - 4,
                             [](std::uint8_t b) { return b == 0 || b == 0xFF; }))
              problems.push_back(where + "unique index '" + idx.name + "' holds a duplicate key");
        }
      }
    } catch (const Error& e) {
      // Problems found earlier in this table stay in the list, with this one after them.
      problems.push_back(where + e.what());
    }
  }
  // The file's map of free pages covers the whole file and marks none of those in use.
  const ByteVec& p1 = pages.read(1);
  DataRows d1 = parseData(g, p1);
  if (p1[0] == 0x01 && !d1.rows.empty() && d1.rows[0].size() >= 5 && d1.rows[0][0] == 0) {
    const ByteVec& map = d1.rows[0];
    // A map of 69 bytes starting at page 0 has end = 64 * 8 = 512, so it covers a file of 512
    // pages; with 513 pages the message names 511 as the last page covered.
    const std::uint64_t start = get32(map, 1), end = start + (map.size() - 5) * 8;
    if (end < pages.pageCount())
      problems.push_back("the file's page map covers pages up to " + std::to_string(end - 1) +
                         ", the file has " + std::to_string(pages.pageCount()));
    // inUse holds the pages gathered while the tables were checked. Pages outside the map's range
    // have no bit to test and are passed over.
    for (auto pg : inUse)
      if (pg >= start && pg < end && (map[5 + (pg - start) / 8] >> ((pg - start) % 8) & 1))
        problems.push_back("page " + std::to_string(pg) +
                           " is in use but the file's page map marks it free");
  }
  return problems;
}

}  // namespace mdb::wr
