// UTF-8 text: writing code points, reading them one by one, and telling valid text.
#include "mdb/utf8.h"

namespace mdb {

// Picks the shortest form by range: U+20AC lies below 0x10000 and becomes E2 82 AC.
void putUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// REQUIRES: i < s.size(). Every path moves `i` on, so a loop over a text ends. After a bad lead
// byte, a cut-off sequence or a bad continuation byte it moves one byte, so the next call can pick
// up a character that starts there; a complete sequence with a forbidden value is skipped whole.
std::uint32_t readCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return kMalformed;
  }
  // The mask keeps the lead byte's payload: for length 3 it is 0x0F, so E2 gives 2.
  std::uint32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kMalformed;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kMalformed;
  return cp;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (readCodePoint(text, i) == kMalformed) return false;
  }
  return true;
}

}  // namespace mdb
