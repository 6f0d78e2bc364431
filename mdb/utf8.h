#pragma once
// UTF-8, the engine's text everywhere outside the file: writing a code point, reading the
// next one, and telling valid text from malformed.

#include <cstdint>
#include <string>
#include <string_view>

namespace mdb {

// Appends the UTF-8 form of code point `cp`.
void putUtf8(std::uint32_t cp, std::string& out);

inline constexpr std::uint32_t kMalformed = 0xFFFFFFFF;
// The next code point of UTF-8 text at `i`, advancing `i`, or kMalformed (a bad lead or
// continuation byte advances by one only). REQUIRES: i < s.size().
std::uint32_t readCodePoint(std::string_view s, std::size_t& i);

// False for malformed UTF-8 (bad sequences, overlong forms, surrogates, beyond U+10FFFF).
bool validUtf8(std::string_view text);

}  // namespace mdb
