/*
 * Unpacks the compressed sort weights of the two General orders and hands out a table for looking
 * up a UTF-16 unit. sortTable unpacks an order on its first request and returns the same table
 * from then on; the byte count grows as this happens. The Jet 3 codes need no unpacking and are
 * read straight from their arrays.
 */
#include "mdb/format/sort_weights.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mdb::wr {
namespace {

#include "mdb/format/sort_weights.inc"

// The table holds bare pointers into slots and pool, so neither may be resized or moved once it is
// set.
struct Unpacked {
  SortTable table;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint8_t> pool;
};

// Atomic because the two orders have separate once flags and may be unpacked by two threads at the
// same time.
std::atomic<std::size_t> unpackedBytes{0};

// Seven bits a byte, lowest first, with the high bit set while more follow: AC 02 gives 44 + 2 *
// 128 = 300.
std::uint64_t varint(const unsigned char* data, std::size_t size, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; at < size && shift < 64; shift += 7) {
    const unsigned char b = data[at++];
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
  throw std::logic_error("the packed sort weights are cut short");
}

// Surrogates are not in the tables: Access keys them by a rule of their place (each a
// 2-byte inline weight and the extra byte 3F), as Jackcess found it.
std::uint16_t surrogateWeight(char16_t u) {
  if (u < 0xDC00) return static_cast<std::uint16_t>(u - 10238);
  const int at = (u - 0xDC00) % 1024;
  const int off = at < 8 ? 9992 : at < 262 ? 9990 : at < 516 ? 9988 : at < 770 ? 9986 : 9984;
  return static_cast<std::uint16_t>(u - off);
}

// The records of make-sort-weights: runs of units, each inline weight the one before
// plus one.
void unpack(const unsigned char* data, std::size_t size, Unpacked& u) {
  u.slots.assign(0x10000, 0);
  u.pool.reserve(size * 4);
  auto put = [&](std::uint32_t unit, std::uint32_t kind, const std::uint8_t* bytes,
                 std::size_t inlineSize, std::size_t extraSize) {
    // Packs the kind into 3 bits, the inline size into 4, the extra size into 2 and the place in
    // the pool into the rest, as SortTable::code takes them apart. The pool's size is read before
    // the insert, so it is where these bytes start.
    u.slots[unit] = kind | static_cast<std::uint32_t>(inlineSize << 3) |
                    static_cast<std::uint32_t>(extraSize << 7) |
                    static_cast<std::uint32_t>(u.pool.size() << 9);
    u.pool.insert(u.pool.end(), bytes, bytes + inlineSize + extraSize);
  };
  std::uint32_t unit = 0;
  std::uint64_t last = 0;  // the previous run's last inline value
  for (std::size_t at = 0; at < size;) {
    const unsigned char head = data[at++];
    const std::uint32_t kind = head & 7;
    const std::size_t inlineSize = (head >> 3) & 15;
    const std::uint64_t count = varint(data, size, at);
    const std::size_t extraSize = kind >= 2 && at < size ? data[at++] : 0;
    std::uint64_t value = 0;
    // The high bit marks a value stored as its distance from the previous run: last 100 and
    // distance 4 give 105.
    if (head & 0x80) {
      value = last + 1 + varint(data, size, at);
    } else {
      if (at + inlineSize > size) throw std::logic_error("the packed sort weights are cut short");
      for (std::size_t i = 0; i < inlineSize; ++i) value = value << 8 | data[at++];
    }
    // These limits keep a code within the 11 bytes of b below and the sizes within their bits in a
    // slot.
    if (inlineSize > 8 || extraSize > 3 || at + extraSize > size)
      throw std::logic_error("the packed sort weights are damaged");
    const unsigned char* extra = data + at;
    at += extraSize;
    for (std::uint64_t n = 0; n < count; ++n, ++value) {
      // The packed runs skip the surrogates. A run that reaches D800 has them filled in by rule
      // and goes on at E000 with its value unchanged.
      if (unit == 0xD800) {
        for (; unit < 0xE000; ++unit) {
          const std::uint16_t w = surrogateWeight(static_cast<char16_t>(unit));
          const std::uint8_t b[3] = {static_cast<std::uint8_t>(w >> 8),
                                     static_cast<std::uint8_t>(w), 0x3F};
          put(unit, static_cast<std::uint32_t>(CodeKind::Extra), b, 2, 1);
        }
      }
      if (unit > 0xFFFF) throw std::logic_error("the packed sort weights run past FFFF");
      std::uint8_t b[11];
      for (std::size_t i = 0; i < inlineSize; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (8 * (inlineSize - 1 - i)));
      for (std::size_t i = 0; i < extraSize; ++i) b[inlineSize + i] = extra[i];
      put(unit++, kind, b, inlineSize, extraSize);
    }
    if (inlineSize) last = value - 1;
  }
  if (unit != 0x10000) throw std::logic_error("the packed sort weights end early");
  u.pool.shrink_to_fit();
  // Taken after shrink_to_fit, which may move the pool.
  u.table = SortTable(u.slots.data(), u.pool.data());
  unpackedBytes += u.slots.size() * sizeof(std::uint32_t) + u.pool.size();
}

}  // namespace

const SortTable& sortTable(TextOrder order) {
  static std::once_flag once[2];
  static Unpacked tables[2];
  const int i = order == TextOrder::General ? 1 : 0;
  std::call_once(once[i], [&] {
    if (i == 1)
      unpack(kGeneral, sizeof kGeneral, tables[1]);
    else
      unpack(kGeneralLegacy, sizeof kGeneralLegacy, tables[0]);
  });
  return tables[i].table;
}

// Past Latin-1 the map is searched in turn for the character, giving the index of the code it
// borrows.
const Code97& general97Code(char32_t c) {
  if (c < 0x100) return kGeneral97[c];
  for (const auto& m : kGeneral97Map)
    if (m[0] == c) return kGeneral97[m[1]];
  return kGeneral97[0];  // left out
}

std::size_t sortTableBytes() {
  return unpackedBytes;
}

}  // namespace mdb::wr
