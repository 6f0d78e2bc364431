#include "mdb/format/index_key.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "mdb/format/row_encode.h"
#include "mdb/format/sort_weights.h"
#include "mdb/utf8.h"

// Key bytes per kind, ascending (descending complements every byte, the flag included):
//   null             00
//   Byte             7F b
//   Integer, Long    7F big-endian two's complement with the sign bit flipped
//   Currency         7F as Long, 8 bytes
//   DateTime, Double 7F big-endian IEEE bits; positive: sign bit set; negative: all flipped
//   Single           7F the same over 4 bytes
//   Boolean          7F 00 for yes, 7F FF for no (a null counts as no)
//   Numeric (Jet 4)  7F, then the sign and the 16-byte magnitude, big-endian: FF magnitude
//                    when not negative, 00 and the magnitude complemented when negative.
//                    Descending complements the magnitude only (Jet 4's order, which
//                    Access 2007 changed): FF ~magnitude, or 00 magnitude; in ACE files
//                    the sign byte too: 00 ~magnitude, or FF magnitude.
//   ReplicationId,   7F, the bytes in runs of 8, each followed by 09 when more follow, the
//   Binary           last padded with zeros to 8 and followed by its length. Descending
//                    complements every byte but the 09s.
//   Text, Memo       7F, then the column's General order (Legacy, Jet 4's, or Access 2010's)
//   (Jet 4, ACE)     over the first 255 UTF-16 units, as putGeneralText says; every
//                    character of Unicode has its key.
//   Text (Jet 3)     7F, then Jet 3's General order, as putGeneral97Text says.

namespace mdb::wr {
namespace {

constexpr std::size_t kTextKeyUnits = 255;  // Access keys text up to a Text column's length

void putBe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putSigned(std::vector<std::uint8_t>& out, std::int64_t v, int bytes) {
  std::uint64_t u = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << (8 * bytes - 1));
  putBe(out, u, bytes);
}

void putFloat(std::vector<std::uint8_t>& out, double d, int bytes) {
  std::uint64_t bits;
  if (bytes == 8) {
    bits = std::bit_cast<std::uint64_t>(d);
  } else {
    bits = std::bit_cast<std::uint32_t>(static_cast<float>(d));
  }
  std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
  if (bits & sign)
    bits = ~bits & (bytes == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu);
  else
    bits |= sign;
  putBe(out, bits, bytes);
}

// Jet 3's General order: over the first 255 characters, trailing blanks dropped, each
// character's inline bytes; then, where a character carries an accent, a string of
// nibbles: 0, for each accented character a 2 for every letter that could carry one since
// the last, and its accent's nibble, then 0; without accents, 00.
bool putGeneral97Text(std::vector<std::uint8_t>& out, const std::string& text, std::string* why) {
  std::u32string chars;
  for (std::size_t i = 0; i < text.size() && chars.size() < kTextKeyUnits;) {
    const std::size_t at = i;
    const std::uint32_t cp = readCodePoint(text, i);
    if (cp == kMalformed || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      if (why)
        *why = "an index over text given text that is not valid UTF-8 (at byte " +
               std::to_string(at) + ")";
      return false;
    }
    chars.push_back(cp);
  }
  while (!chars.empty() && chars.back() == U' ') chars.pop_back();
  std::vector<std::uint8_t> nibbles;
  std::size_t letters = 0;  // letters that could carry an accent since the last that did
  for (char32_t c : chars) {
    const Code97& code = general97Code(c);
    out.insert(out.end(), code.bytes, code.bytes + code.inlineSize);
    if (code.kind == 7) ++letters;
    if (code.kind != 2) continue;
    if (nibbles.empty()) nibbles.push_back(0);
    nibbles.insert(nibbles.end(), letters, 0x02);
    letters = 0;
    nibbles.push_back(code.extra & 0x0F);
  }
  if (nibbles.empty()) {
    out.push_back(0x00);
    return true;
  }
  nibbles.push_back(0);
  for (std::size_t i = 0; i < nibbles.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(nibbles[i] << 4 | (i + 1 < nibbles.size() ? nibbles[i + 1] : 0)));
  return true;
}

// A text key in one of Access's General orders (format/sort_weights.h has how each UTF-16
// unit is held). Access keys the first 255 units, trailing blanks dropped: each unit's
// inline bytes, 01; the extra bytes, one per unit with inline bytes up to the last that has
// any (02 for one without), trailing 00-02 dropped; where units carry a flag or an
// unprintable code, 01 01, the flags packed three to a byte under 80 and FF 02 80 FF 80
// (then FF when unprintable codes follow), and 01 with each unprintable code's place
// (big-endian 0x8000 | 7 + 4 * place) and 06 and its code. Then 00; descending
// complements all of that after a 00 of its own.
bool putGeneralText(std::vector<std::uint8_t>& out, const std::string& text, bool ascending,
                    TextOrder order, std::string* why) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size() && units.size() < kTextKeyUnits;) {
    const std::size_t at = i;
    const std::uint32_t cp = readCodePoint(text, i);
    if (cp == kMalformed || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      if (why)
        *why = "an index over text given text that is not valid UTF-8 (at byte " +
               std::to_string(at) + ")";
      return false;
    }
    if (cp > 0xFFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  if (units.size() > kTextKeyUnits) units.resize(kTextKeyUnits);
  while (!units.empty() && units.back() == u' ') units.pop_back();

  const SortTable& table = sortTable(order);
  const std::size_t from = out.size();
  // Filled only when a unit asks: most text has no extra bytes or codes.
  std::vector<std::uint8_t> extra, unprintable, flags;
  std::size_t extraUnits = 0;   // units the extra bytes account for
  std::size_t extraPrefix = 0;  // a modifier that found no extra byte before it
  std::size_t place = 0;        // units with inline bytes so far
  for (char16_t u : units) {
    const UnitCode c = table.code(u);
    const std::size_t here = place;
    if (c.inlineSize) {
      out.insert(out.end(), c.bytes, c.bytes + c.inlineSize);
      ++place;
    }
    switch (c.kind) {
      case CodeKind::Ignored:
      case CodeKind::Simple:
        continue;
      case CodeKind::Extra:
      case CodeKind::Flag1:
      case CodeKind::Flag2:
      case CodeKind::Modifier:
        if (c.extraSize == 0 && c.kind != CodeKind::Modifier) break;
        if (extraUnits < here) {
          extra.insert(extra.end(), here - extraUnits, 0x02);
          extraUnits = here;
        }
        if (c.kind != CodeKind::Modifier) {
          extra.insert(extra.end(), c.bytes + c.inlineSize, c.bytes + c.inlineSize + c.extraSize);
          ++extraUnits;
        } else if (!extra.empty()) {
          extra.back() = static_cast<std::uint8_t>(extra.back() + c.bytes[0]);
        } else {
          extra.push_back(c.bytes[0]);
          extraPrefix = 1;
        }
        break;
      case CodeKind::Unprintable: {
        // Its place counts the extra bytes so far, and those still to come for the units
        // before it, but not a modifier's byte at the very start.
        const std::size_t at = extra.size() + here - extraUnits - extraPrefix;
        const auto mark = static_cast<std::uint16_t>(0x8000 | (7 + 4 * at));
        unprintable.push_back(static_cast<std::uint8_t>(mark >> 8));
        unprintable.push_back(static_cast<std::uint8_t>(mark));
        unprintable.push_back(0x06);
        unprintable.insert(unprintable.end(), c.bytes, c.bytes + c.extraSize);
        break;
      }
    }
    if (c.kind == CodeKind::Flag1) flags.push_back(0x02);
    if (c.kind == CodeKind::Flag2) flags.push_back(0x03);
  }
  out.push_back(0x01);
  while (!extra.empty() && extra.back() <= 0x02) extra.pop_back();
  out.insert(out.end(), extra.begin(), extra.end());
  if (!flags.empty() || !unprintable.empty()) {
    out.insert(out.end(), {0x01, 0x01});
    if (!flags.empty()) {
      while (!flags.empty() && flags.back() == 0x03) flags.pop_back();  // 3 at the end: left out
      for (std::size_t i = 0; i < flags.size(); i += 3) {
        std::uint8_t b = 0x80;
        for (std::size_t j = 0; j < 3 && i + j < flags.size(); ++j)
          b = static_cast<std::uint8_t>(b | flags[i + j] << (2 * (2 - j)));
        out.push_back(b);
      }
      out.insert(out.end(), {0xFF, 0x02, 0x80, 0xFF, 0x80});
      if (!unprintable.empty()) out.push_back(0xFF);
    }
    if (!unprintable.empty()) {
      out.push_back(0x01);
      out.insert(out.end(), unprintable.begin(), unprintable.end());
    }
  }
  if (!ascending) {
    out.push_back(0x00);
    for (std::size_t i = from; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
  out.push_back(0x00);
  return true;
}

// Bytes in runs of 8, each followed by 09 when more follow; the last run padded with zeros
// and followed by its length. Descending complements all but the 09s.
void putBinary(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data,
               bool ascending) {
  const std::uint8_t flip = ascending ? 0x00 : 0xFF;
  for (std::size_t at = 0; at < data.size(); at += 8) {
    const std::size_t n = std::min<std::size_t>(8, data.size() - at);
    for (std::size_t i = 0; i < 8; ++i)
      out.push_back(static_cast<std::uint8_t>((i < n ? data[at + i] : 0) ^ flip));
    if (at + 8 < data.size())
      out.push_back(0x09);
    else
      out.push_back(static_cast<std::uint8_t>(n ^ flip));
  }
}

}  // namespace

bool keyKindSupported(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
    case Kind::ReplicationId:
    case Kind::Numeric:
    case Kind::Binary:
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Currency:
    case Kind::Single:
    case Kind::Double:
    case Kind::DateTime:
      return true;
    default:
      return false;
  }
}

bool appendKeyColumn(Kind kind, const Value& value, bool ascending, std::vector<std::uint8_t>& out,
                     std::string* why, bool jet4, std::uint8_t scale, bool ace, TextOrder order) {
  const std::uint8_t start = ascending ? 0x7F : 0x80;
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  // Kinds whose descending keys are not the ascending ones complemented.
  if (kind == Kind::Boolean) {
    // A yes/no column holds no null: a null counts as no.
    bool yes = false;
    if (auto b = value.as<bool>()) yes = *b;
    if (auto i = value.as<std::int64_t>()) yes = *i != 0;
    out.push_back(start);
    out.push_back(yes == ascending ? 0x00 : 0xFF);
    return true;
  }
  if (value.isNull()) {
    out.push_back(ascending ? 0x00 : 0xFF);
    return true;
  }
  switch (kind) {
    case Kind::Text:
    case Kind::Memo:
      if (!jet4) break;
      if (!value.as<std::string>())
        return refuse("an index over text given a value that is not text");
      out.push_back(start);
      if (!putGeneralText(out, *value.as<std::string>(), ascending, order, why)) {
        out.pop_back();
        return false;
      }
      return true;
    case Kind::Binary:
    case Kind::ReplicationId: {
      std::vector<std::uint8_t> data;
      if (auto b = value.as<Bytes>()) {
        data = b->data;
      } else if (auto t = value.as<std::string>(); t && kind == Kind::ReplicationId) {
        auto g = guidFromText(*t);
        if (!g) return refuse("an index over a replication id given one that is not");
        data.assign(g->begin(), g->end());
      } else {
        return refuse("an index over binary data given a value that is not");
      }
      out.push_back(start);
      putBinary(out, data, ascending);
      return true;
    }
    case Kind::Numeric: {
      if (!jet4) return refuse("an index over a decimal column in a Jet 3 file");
      std::string text;
      if (auto i = value.as<std::int64_t>())
        text = std::to_string(*i);
      else if (auto t = value.as<std::string>())
        text = *t;
      const std::optional<ScaledDecimal> d = scaleDecimal(text, scale);
      if (!d)
        return refuse(
            "an index over a decimal column given a value that is not a decimal of "
            "its scale");
      const bool negative = d->negative;
      // The magnitude is complemented where the order asks; Jet 4 leaves the sign byte as
      // it is, ACE complements it with the magnitude.
      const bool flip = negative == ascending;
      out.push_back(start);
      out.push_back((ace ? flip : negative) ? 0x00 : 0xFF);
      for (std::uint8_t b : d->magnitude) out.push_back(flip ? static_cast<std::uint8_t>(~b) : b);
      return true;
    }
    default:
      break;
  }
  std::vector<std::uint8_t> part;
  part.push_back(0x7F);
  auto integer = [&]() -> std::int64_t {
    if (auto i = value.as<std::int64_t>()) return *i;
    if (auto d = value.as<double>()) return static_cast<std::int64_t>(*d);
    return 0;
  };
  auto real = [&]() -> double {
    if (auto d = value.as<double>()) return *d;
    if (auto t = value.as<DateTime>()) return t->days;
    if (auto i = value.as<std::int64_t>()) return static_cast<double>(*i);
    return 0;
  };
  switch (kind) {
    case Kind::Byte:
      part.push_back(static_cast<std::uint8_t>(integer()));
      break;
    case Kind::Integer:
      putSigned(part, integer(), 2);
      break;
    case Kind::Long:
      putSigned(part, integer(), 4);
      break;
    case Kind::Currency:
      putSigned(part, value.as<Currency>() ? value.as<Currency>()->units : integer() * 10000, 8);
      break;
    case Kind::Single:
      putFloat(part, real(), 4);
      break;
    case Kind::Double:
    case Kind::DateTime:
      putFloat(part, real(), 8);
      break;
    case Kind::Text:
    case Kind::Memo:  // Jet 3
      if (!value.as<std::string>())
        return refuse("an index over text given a value that is not text");
      if (!putGeneral97Text(part, *value.as<std::string>(), why)) return false;
      break;
    default:
      return refuse("an index over a column whose keys this program cannot write");
  }
  if (!ascending)
    for (auto& b : part) b = static_cast<std::uint8_t>(~b);
  out.insert(out.end(), part.begin(), part.end());
  return true;
}

}  // namespace mdb::wr
