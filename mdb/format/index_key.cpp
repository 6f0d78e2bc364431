#include "mdb/format/index_key.h"

#include <bit>
#include <cstring>

// Key bytes per kind, ascending (descending complements every byte, the flag included):
//   null             00
//   Byte             7F b
//   Integer, Long    7F big-endian two's complement with the sign bit flipped
//   Currency         7F as Long, 8 bytes
//   DateTime, Double 7F big-endian IEEE bits; positive: sign bit set; negative: all flipped
//   Single           7F the same over 4 bytes
//   Text             7F, one weight per character (General sort order, letters without
//                    regard to case, trailing blanks dropped), then 01 00 (Jet 4) or 00
//                    (Jet 3). Only the characters whose weights are known below are
//                    written; a value with any other character (or an empty one) is refused.

namespace mdb::wr {
namespace {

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

// Weights of the General sort order, as Jet files hold them; 0 = not known here.
std::uint8_t textWeight(char32_t c, bool jet4) {
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  if (jet4) {
    static constexpr std::uint8_t letters[26] = {
        0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x57, 0x59, 0x5B, 0x5C, 0x5E, 0x60,
        0x62, 0x64, 0x66, 0x68, 0x69, 0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x76, 0x00};
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(0x36 + 2 * (c - '0'));
    if (c == ' ') return 0x07;
    return 0;
  }
  static constexpr std::uint8_t letters[26] = {0x60, 0x61, 0x62, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6A,
                                               0x6B, 0x6C, 0x6D, 0x6F, 0x70, 0x72, 0x73, 0x74, 0x75,
                                               0x76, 0x77, 0x78, 0x00, 0x00, 0x7C, 0x7D, 0x00};
  if (c >= 'a' && c <= 'z') return letters[c - 'a'];
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(0x56 + (c - '0'));
  return 0;
}

bool putText(std::vector<std::uint8_t>& out, const std::string& text, bool jet4, std::string* why) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty()) {
    if (why) *why = "an index over text whose key for an empty value this program cannot write";
    return false;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto b = static_cast<unsigned char>(t[i]);
    std::uint8_t w = b < 0x80 ? textWeight(b, jet4) : 0;
    if (w == 0) {
      std::size_t len = 1;
      while (b >= 0x80 && i + len < t.size() &&
             (static_cast<unsigned char>(t[i + len]) & 0xC0) == 0x80)
        ++len;
      if (why)
        *why =
            "an index over text, and this program cannot write the index key of the character '" +
            t.substr(i, len) + "'";
      return false;
    }
    if (++chars > 255) break;  // text is indexed up to 255 characters
    out.push_back(w);
  }
  if (jet4) out.push_back(0x01);
  out.push_back(0x00);
  return true;
}

}  // namespace

bool keyKindSupported(Kind kind) {
  switch (kind) {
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
                     std::string* why, bool jet4) {
  std::vector<std::uint8_t> part;
  if (value.isNull()) {
    part.push_back(0x00);
  } else {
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
      case Kind::Memo:
        if (!value.as<std::string>() || !putText(part, *value.as<std::string>(), jet4, why))
          return false;
        break;
      default:
        if (why) *why = "an index over a column whose keys this program cannot write";
        return false;
    }
  }
  if (!ascending)
    for (auto& b : part) b = static_cast<std::uint8_t>(~b);
  out.insert(out.end(), part.begin(), part.end());
  return true;
}

}  // namespace mdb::wr
