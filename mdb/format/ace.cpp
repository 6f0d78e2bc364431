/*
 * Decodes what ACE adds to Jet 4 rows, from bounds-checked views of bytes already in memory. For a
 * calculated column, readProperties turns the table's property blocks into a list, calculatedKind
 * searches that list for the kind of the values, and unwrapCalculated strips the wrapping from a
 * stored value. A Decimal found inside goes on to calculatedNumeric, which rearranges its bytes
 * into the form numericValue reads. No state is kept between calls, and bytes that break a layout
 * end in Corrupt.
 */
#include "mdb/format/ace.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mdb/format/codec.h"
#include "mdb/format/format.h"
#include "mdb/format/row.h"
#include "mdb/value.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// The number in `count` ASCII digits at `at`; throws Corrupt for anything else.
std::uint64_t digits(ByteView b, std::size_t at, std::size_t count) {
  // No overflow check is needed for up to 19 digits: 10^19 - 1 still fits in 64 bits.
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t d = b.u8(at + i);
    if (d < '0' || d > '9') throw Corrupt(tr_("an extended date is not a date"));
    n = n * 10 + (d - '0');
  }
  return n;
}

}  // namespace

ExtendedDate extendedDate(ByteView b) {
  b.need(0, fmt::kExtendedDateSize);
  if (b.u8(19) != ':' || b.u8(39) != ':') throw Corrupt(tr_("an extended date is not a date"));
  // 2021-06-14 22:45:12.3456789 is stored as 737954 days, 81912 seconds (22 * 3600 + 45 * 60 + 12)
  // and 3456789 ticks.
  const std::uint64_t days = digits(b, 0, 19);
  const std::uint64_t seconds = digits(b, 20, 12);
  const std::uint64_t ticks = digits(b, 32, 7);
  // 0001-01-01 to 9999-12-31, as Access allows.
  constexpr std::uint64_t kLastDay = 3652058;
  // Must come before the cast to int below, which a 19-digit day count could overflow. Ticks need
  // no test, as seven digits stay under one second.
  if (days > kLastDay || seconds >= 86400) throw Corrupt(tr_("an extended date is not a date"));
  using namespace std::chrono;
  ExtendedDate out;
  out.time.date = sys_days{year{1} / January / 1} + std::chrono::days{static_cast<int>(days)};
  out.time.seconds = static_cast<std::int64_t>(seconds);
  out.time.ticks = static_cast<std::uint32_t>(ticks);
  return out;
}

ByteView unwrapCalculated(ByteView stored) {
  if (stored.size() < fmt::kCalcData) return stored;
  const std::size_t length = stored.u32(fmt::kCalcLength);
  // A length larger than the bytes present is cut to them instead of throwing. The result points
  // into `stored` and lives no longer than its bytes.
  return stored.sub(fmt::kCalcData, std::min(length, stored.size() - fmt::kCalcData));
}

std::optional<Decimal> calculatedNumeric(ByteView data) {
  if (data.size() == 0) return std::nullopt;  // Access writes a null as no data
  const std::size_t total = data.u16(0);
  const std::size_t rest = data.size() - 2;
  // The length counts the scale and sign bytes but not itself, so 18 means 16 digit bytes. When it
  // is zero, the size of the data decides.
  std::size_t n = (total > 0 ? total : rest);
  n = n >= 2 ? std::min<std::size_t>((n - 2) / 4 * 4, 16) : 0;
  data.need(fmt::kCalcNumericDigits, n);
  const std::uint8_t scale = data.u8(2);
  const bool negative = data.u8(3) != 0;
  // Big-endian magnitude, right-aligned in 16 bytes.
  std::uint8_t be[16] = {};
  std::uint8_t* m = be + (16 - n);
  std::memcpy(m, data.data() + fmt::kCalcNumericDigits, n);
  std::size_t at = 0;
  // n is a multiple of 4, so what is left over from 8-byte runs is exactly 4 bytes. For 36222200
  // (0x0228B4F8) in 4 bytes, F8 B4 28 02 becomes 02 28 B4 F8 in be[12..15].
  if (n % 8 != 0) {
    std::reverse(m, m + 4);
    at = 4;
  }
  for (; at < n; at += 8) std::reverse(m + at, m + at + 8);
  // As a stored Decimal (row.h numericValue): sign, then four 32-bit little-endian words,
  // the most significant first.
  std::uint8_t stored[17] = {};
  stored[0] = negative ? 0x80 : 0;
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t k = 0; k < 4; ++k) stored[1 + 4 * w + k] = be[4 * w + 3 - k];
  return numericValue(ByteView(stored, sizeof stored), scale);
}

std::vector<Property> readProperties(ByteView b) {
  std::vector<Property> out;
  if (b.size() < 4 || std::memcmp(b.data(), fmt::kPropertiesMagic, 4) != 0) return out;
  auto name = [](ByteView v, std::size_t& at) {
    const std::size_t length = v.u16(at);
    std::string text;
    appendJet4Text(v.sub(at + 2, length).span(), text);
    at += 2 + length;
    return text;
  };
  std::vector<std::string> names;
  for (std::size_t at = 4; at < b.size();) {
    const std::size_t length = b.u32(at);
    const std::uint16_t type = b.u16(at + 4);
    // The length includes this 6-byte header. A smaller one would wrap the subtraction below, and
    // zero would keep the loop in place forever.
    if (length < 6) throw Corrupt(tr_("a table's properties do not hold together"));
    const ByteView block = b.sub(at + 6, length - 6);
    at += length;
    // Names are numbered across all name blocks in order of arrival, so a value can use only names
    // read before it.
    if (type == fmt::kPropertyNames) {
      for (std::size_t p = 0; p < block.size();) names.push_back(name(block, p));
      continue;
    }
    if (block.size() == 0) continue;
    const std::size_t ownerLength = block.u32(0);
    if (ownerLength < 4) throw Corrupt(tr_("a table's properties do not hold together"));
    std::string owner;
    // A length of 6 is the two length fields with an empty name.
    if (ownerLength > 6) {
      std::size_t p = 4;
      owner = name(block, p);
    }
    for (std::size_t p = ownerLength; p < block.size();) {
      const std::size_t valueLength = block.u16(p);
      if (valueLength < 8) throw Corrupt(tr_("a table's properties do not hold together"));
      const ByteView value = block.sub(p, valueLength);
      p += valueLength;
      const std::size_t number = value.u16(4);
      if (number >= names.size()) throw Corrupt(tr_("a property has no name"));
      const ByteView data = value.sub(8, value.u16(6));
      // The data are copied, so the list outlives the bytes it was read from.
      out.push_back({type == fmt::kColumnProperties ? owner : std::string(), names[number],
                     value.u8(3),
                     std::vector<std::uint8_t>(data.data(), data.data() + data.size())});
    }
  }
  return out;
}

std::optional<Kind> calculatedKind(const std::vector<Property>& properties,
                                   std::string_view column) {
  for (const Property& p : properties) {
    if (p.owner != column || p.name != "ResultType" || p.data.empty()) continue;
    const std::uint8_t k = p.data[0];
    // Only these numbers may be cast to Kind. Any other leaves the search running, and the result
    // is nullopt if no later property fits.
    if ((k >= 1 && k <= 8) || k == 10 || k == 12 || k == 15 || k == 16 || k == fmt::kKindBigInt)
      return static_cast<Kind>(k);
  }
  return std::nullopt;
}

}  // namespace mdb
