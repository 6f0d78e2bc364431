#include "mdb/names.h"

#include "mdb/format/codec.h"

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

// The next code point of UTF-8 text at `i`, advancing `i`; a malformed byte stands for itself.
std::uint32_t next(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  const std::uint32_t cp = readCodePoint(s, i);
  if (cp != kMalformed) return cp;
  i = start + 1;
  return kStrayByte + static_cast<unsigned char>(s[start]);
}

void append(std::string& out, std::uint32_t cp) {
  if (cp >= kStrayByte)
    out += static_cast<char>(cp - kStrayByte);
  else
    putUtf8(cp, out);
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
