#include "mdb/names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace mdb {
namespace {

struct FoldRun {
  std::uint32_t first, last;
  std::uint32_t step;
  std::int32_t delta;
};

constexpr FoldRun kFolds[] = {
#include "mdb/format/case_fold_table.inc"
};

std::uint32_t fold(std::uint32_t cp) {
  auto it = std::upper_bound(std::begin(kFolds), std::end(kFolds), cp,
                             [](std::uint32_t c, const FoldRun& r) { return c < r.first; });
  if (it == std::begin(kFolds)) return cp;
  const FoldRun& r = *std::prev(it);
  if (cp > r.last || (cp - r.first) % r.step != 0) return cp;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

// A byte that starts no valid UTF-8 sequence stands for itself, past every code point.
constexpr std::uint32_t kStrayByte = 0x110000;

// The next code point of UTF-8 text at `i`, advancing `i`.
std::uint32_t next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t extra = b >= 0xF8 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  if (b < 0x80) {
    ++i;
    return b;
  }
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return kStrayByte + b;
  }
  std::uint32_t cp = b & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kStrayByte + b;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  i += extra + 1;
  return cp;
}

void append(std::string& out, std::uint32_t cp) {
  if (cp >= kStrayByte) {
    out += static_cast<char>(cp - kStrayByte);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (fold(next(a, i)) != fold(next(b, j))) return false;
  return i == a.size() && j == b.size();
}

std::string nameKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) append(out, fold(next(name, i)));
  return out;
}

}  // namespace mdb
