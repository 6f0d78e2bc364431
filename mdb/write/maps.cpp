// Usage maps: setting and clearing the bits of a table's maps and of the file's own map.
//
// A usage map is a row (format/format.h has its forms). A set bit marks a page the table
// owns; the file's own map (page 1, row 0) sets the bit of each free page instead.

#include "mdb/write/pages.h"

#include <algorithm>
#include <set>

#include "mdb/error.h"
#include "mdb/format/page.h"
#include "mdb/words.h"
#include "mdb/write/maps.h"

namespace mdb::wr {

// ---- usage maps ----

MapRow mapRow(Pages& pages, std::uint32_t ptr) {
  RowPointer at = fromPointer(ptr);
  return {at, rowBytesInWrite(pages, at)};
}

void writeMapRow(Pages& pages, const MapRow& m) {
  Geometry g = geo(pages);
  ByteVec& p = pages.edit(m.at.page, Pages::kMap);
  DataRows d = parseData(g.layout(), p);
  d.rows.at(m.at.row) = m.bytes;
  storeData(g.layout(), d, p);
}

std::size_t bitsPerMapPage(const Geometry& g) {
  return (g.ps - fmt::kMapPageBitmap) * 8;
}

// Sets or clears page `page`'s bit; a type 0 map too small for it becomes type 1.
void mapSet(Pages& pages, std::uint32_t ptr, std::uint32_t page, bool on) {
  Geometry g = geo(pages);
  MapRow m = mapRow(pages, ptr);
  if (m.bytes.empty()) damaged(tr_("a usage map is empty"));
  if (m.bytes[0] == 0) {
    if (m.bytes.size() < fmt::kMapInlineBitmap) damaged(tr_("a usage map is cut short"));
    std::uint32_t start = get32(m.bytes, 1);
    std::size_t bits = (m.bytes.size() - fmt::kMapInlineBitmap) * 8;
    if (page >= start && page - start < bits) {
      std::size_t b = page - start;
      if (on)
        m.bytes[fmt::kMapInlineBitmap + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
      else
        m.bytes[fmt::kMapInlineBitmap + b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
      writeMapRow(pages, m);
      return;
    }
    if (!on) return;
    // Convert to the indirect form, carrying the pages already marked.
    std::vector<std::uint32_t> marked;
    for (std::size_t b = 0; b < bits; ++b)
      if (m.bytes[fmt::kMapInlineBitmap + b / 8] >> (b % 8) & 1)
        marked.push_back(static_cast<std::uint32_t>(start + b));
    std::fill(m.bytes.begin(), m.bytes.end(), 0);
    m.bytes[0] = 1;
    writeMapRow(pages, m);
    for (auto p : marked) mapSet(pages, ptr, p, true);
    mapSet(pages, ptr, page, true);
    return;
  }
  if (m.bytes[0] != 1) damaged(tr_("a usage map has an unknown form"));
  std::size_t k = page / bitsPerMapPage(g);
  std::size_t slot = fmt::kMapPagedList + 4 * k;
  if (slot + 4 > m.bytes.size())
    throw Error(tr_("The database has grown past the size this format allows."));
  std::uint32_t mp = get32(m.bytes, slot);
  if (mp == 0) {
    if (!on) return;
    mp = pages.allocate();
    ByteVec& np = pages.edit(mp, Pages::kMap);
    np[0] = fmt::kPageUsageMap;
    np[1] = 0x01;
    set32(m.bytes, slot, mp);
    writeMapRow(pages, m);
  }
  ByteVec& mpage = pages.edit(mp, Pages::kMap);
  std::size_t b = page % bitsPerMapPage(g);
  if (on)
    mpage[fmt::kMapPageBitmap + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
  else
    mpage[fmt::kMapPageBitmap + b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
}

// The file's map of free pages: page 1, row 0, a type 0 map whose set bits mark free pages
// (every page past the end of the file among them). Access lengthens the row as the file
// grows past what it covers, 512 pages of a Jet 4 file at first.
constexpr std::size_t kGlobalMapStep = 32;  // bytes the row grows by, 256 pages

void globalMapUse(Pages& pages, std::uint32_t page) {
  Geometry g = geo(pages);
  const ByteVec& p1 = pages.read(1);
  if (p1[0] != fmt::kPageData) return;
  DataRows d = parseData(g.layout(), p1);
  if (d.rows.empty() || d.rows[0].size() < fmt::kMapInlineBitmap || d.rows[0][0] != fmt::kMapInline)
    return;
  ByteVec& map = d.rows[0];
  const std::uint32_t start = get32(map, fmt::kMapInlineStart);
  if (page < start) return;
  std::size_t b = page - start;
  if (b >= (map.size() - fmt::kMapInlineBitmap) * 8) {
    // Grow to cover the page. Pages already in the file are taken as in use; those past
    // its end are free.
    const std::size_t covered = (map.size() - fmt::kMapInlineBitmap) * 8;
    const std::size_t want = fmt::kMapInlineBitmap + (b / 8 / kGlobalMapStep + 1) * kGlobalMapStep;
    map.resize(want, 0xFF);
    if (dataUsed(g.layout(), d) > g.ps) return;  // page 1 is full: the pages past it stay unlisted
    for (std::size_t k = covered; start + k < pages.pageCount(); ++k)
      map[fmt::kMapInlineBitmap + k / 8] &= static_cast<std::uint8_t>(~(1u << (k % 8)));
  } else {
    std::uint8_t& byte = map[fmt::kMapInlineBitmap + b / 8];
    std::uint8_t mask = static_cast<std::uint8_t>(1u << (b % 8));
    if (!(byte & mask)) return;
    byte &= static_cast<std::uint8_t>(~mask);
  }
  storeData(g.layout(), d, pages.edit(1, Pages::kGlobal));
}

}  // namespace mdb::wr
