// Fuzzes the text key encoder: any bytes as text, in Jet 3's order or either General order
// of Jet 4 and ACE, either way.
// Valid UTF-8 always has a key and other bytes never do (nothing appended; bytes past the
// 255 units the key holds are not looked at); trailing
// blanks and units past the 255th change nothing; a descending key orders two texts the
// other way round; and a text sorts before any text it begins, when every unit after it
// is one the order keys by an inline weight alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mdb/format/index_key.h"
#include "mdb/format/sort_weights.h"
#include "mdb/utf8.h"

namespace {

using mdb::wr::TextOrder;
using Key = std::vector<std::uint8_t>;

bool jet3 = false;  // this input keys in Jet 3's order

bool keyOf(const std::string& text, bool ascending, TextOrder order, Key& out) {
  out.clear();
  const bool ok = mdb::wr::appendKeyColumn(mdb::Kind::Text, mdb::Value(text), ascending, out,
                                           nullptr, !jet3, 0, false, order);
  if (!ok && !out.empty()) std::abort();
  return ok;
}

// Whether the text the key holds, its first 255 UTF-16 units, is valid UTF-8: the key
// never looks further.
bool validUtf8(const std::string& s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size() && units < 255;) {
    const std::uint32_t cp = mdb::readCodePoint(s, i);
    if (cp == mdb::kMalformed || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    units += cp > 0xFFFF && !jet3 ? 2 : 1;  // Jet 3 counts characters
  }
  return true;
}

int sign(const Key& a, const Key& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// True when every character of `s` is a BMP one the order keys by inline bytes alone.
bool allSimple(const std::string& s, TextOrder order) {
  const auto& table = mdb::wr::sortTable(order);
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t cp = mdb::readCodePoint(s, i);
    if (cp > 0xFFFF || cp == 0x20) return false;
    const auto c = table.code(static_cast<char16_t>(cp));
    if (c.kind != mdb::wr::CodeKind::Simple || c.inlineSize == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const TextOrder order = data[0] & 1 ? TextOrder::General : TextOrder::GeneralLegacy;
  jet3 = (data[0] & 2) != 0;
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = all.find('\0');
  const std::string a = all.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  Key ka, kb, da, db, t;
  const bool okA = keyOf(a, true, order, ka), okB = keyOf(b, true, order, kb);
  if (okA != validUtf8(a) || okB != validUtf8(b)) std::abort();
  if (!okA || !okB) return 0;
  if (!keyOf(a + "   ", true, order, t) || t != ka) std::abort();
  if (!keyOf(a, false, order, da) || !keyOf(b, false, order, db)) std::abort();
  if (sign(ka, kb) != -sign(da, db)) std::abort();
  // b begins with a, and every character of b (a's among them) is keyed inline alone:
  // a sorts first, unless both reach the 255 units the key holds.
  if (!jet3 && b.size() > a.size() && b.compare(0, a.size(), a) == 0 && allSimple(b, order) &&
      b.size() < 255 && sign(ka, kb) >= 0)
    std::abort();
  return 0;
}
