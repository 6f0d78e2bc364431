#include "mdb/index_key.h"

#include <bit>
#include <cstring>

// Key bytes per kind, ascending (descending complements every byte, the flag included):
//   null             00
//   Byte             7F b
//   Integer, Long    7F big-endian two's complement with the sign bit flipped
//   Currency         7F as Long, 8 bytes
//   DateTime, Double 7F big-endian IEEE bits; positive: sign bit set; negative: all flipped
//   Single           7F the same over 4 bytes
// Text keys use collation weights this engine does not carry; they are refused.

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
                     std::string* why) {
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
