/*
 * Turns a usage map into ascending page numbers by walking bitmaps in which a set bit marks a
 * page. The type byte says whether the bitmap sits in the map itself or on separate pages the map
 * lists.
 */
#include "mdb/format/usage_map.h"

#include "mdb/format/format.h"
#include "mdb/words.h"

namespace mdb {
namespace {

using fmt::kMapPageBitmap;
constexpr std::size_t kPagedList = fmt::kMapPagedList;
constexpr std::uint8_t kInline = fmt::kMapInline;
constexpr std::uint8_t kPaged = fmt::kMapPaged;
constexpr std::size_t kInlineStart = fmt::kMapInlineStart;
constexpr std::size_t kInlineBitmap = fmt::kMapInlineBitmap;

// Bits count from the lowest: with `first` 100, a byte 2 of 0x05 gives pages 116 and 118.
void addBits(ByteView bits, std::uint64_t first, std::uint32_t pageCount,
             std::vector<std::uint32_t>& out) {
  for (std::size_t i = 0; i < bits.size(); ++i) {
    std::uint8_t b = bits.data()[i];
    if (b == 0) continue;
    for (int k = 0; k < 8; ++k) {
      if (!(b & (1u << k))) continue;
      // 64 bits wide, so a `first` near the 32-bit limit cannot wrap to a low page and pass the
      // test below.
      std::uint64_t page = first + i * 8 + static_cast<std::uint64_t>(k);
      if (page < pageCount) out.push_back(static_cast<std::uint32_t>(page));
    }
  }
}

}  // namespace

std::vector<std::uint32_t> decodeUsageMap(ByteView map, const PageReader& read,
                                          std::uint32_t pageCount, std::size_t pageSize) {
  std::vector<std::uint32_t> pages;
  std::uint8_t type = map.u8(0);
  if (type == kInline) {
    std::uint32_t first = map.u32(kInlineStart);
    addBits(map.sub(kInlineBitmap, map.size() - kInlineBitmap), first, pageCount, pages);
  } else if (type == kPaged) {
    std::vector<std::uint8_t> page(pageSize);
    std::uint64_t perPage = static_cast<std::uint64_t>(pageSize - kMapPageBitmap) * 8;
    for (std::size_t k = 0; kPagedList + 4 * k + 4 <= map.size(); ++k) {
      std::uint32_t number = map.u32(kPagedList + 4 * k);
      // An empty slot still uses up its range, since `k` alone sets which pages a slot covers.
      if (number == 0) continue;
      // Once a slot's range starts at or past `pageCount`, its number is neither checked nor read.
      if (k * perPage >= pageCount) break;
      if (number >= pageCount) throw Corrupt(tr_("a page map points past the end of the file"));
      read(number, page);
      if (page[0] != fmt::kPageUsageMap) throw Corrupt(tr_("a page map page has the wrong type"));
      ByteView v(page);
      addBits(v.sub(kMapPageBitmap, pageSize - kMapPageBitmap), k * perPage, pageCount, pages);
    }
  } else {
    throw Corrupt(tr_("a page map has an unknown type"));
  }
  return pages;
}

}  // namespace mdb
