#pragma once
// Text conversions between the file's encodings and the engine's UTF-8.

#include <iconv.h>

#include <cstdint>
#include <span>
#include <string>

namespace mdb {

// Appends UTF-8 for little-endian UCS-2 `bytes` (an odd last byte is ignored; surrogate
// pairs are joined, lone surrogates become U+FFFD).
void appendUcs2(std::span<const std::uint8_t> bytes, std::string& out);

// Appends UTF-8 for a Jet 4 text value: UCS-2, or the compressed form that starts with
// FF FE and toggles between 1-byte and 2-byte characters at each 00 byte.
void appendJet4Text(std::span<const std::uint8_t> bytes, std::string& out);

// Appends UCS-2 for UTF-8 `text`, and the compressed form when it is shorter and allowed.
// Invalid UTF-8 sequences become U+FFFD.
void encodeUcs2(std::string_view text, std::string& out);
void encodeJet4Text(std::string_view text, bool allowCompressed, std::string& out);

// Characters in the UTF-8 text as the file counts them (UTF-16 code units for Jet 4,
// bytes of the code page for Jet 3 are counted by Codepage::encode's result).
std::size_t utf16Length(std::string_view text);

// An 8-bit code page of Jet 3 text, converted with iconv. Owns both conversion handles.
class Codepage {
 public:
  explicit Codepage(unsigned number);  // falls back to Windows-1252 when unknown
  ~Codepage();
  Codepage(const Codepage&) = delete;
  Codepage& operator=(const Codepage&) = delete;

  unsigned number() const { return number_; }
  // Appends UTF-8 for `bytes`; undecodable bytes become U+FFFD.
  void decode(std::span<const std::uint8_t> bytes, std::string& out) const;
  // Appends the code page's bytes for UTF-8 `text`; throws Error if a character has no
  // form in the code page.
  void encode(std::string_view text, std::string& out) const;

 private:
  unsigned number_;
  bool singleByte_ = true;
  iconv_t toUtf8_ = reinterpret_cast<iconv_t>(-1);
  iconv_t fromUtf8_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace mdb
