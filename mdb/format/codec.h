#pragma once
// Text conversions between the file's encodings and the engine's UTF-8.

#include <iconv.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/schema.h"
#include "mdb/utf8.h"

namespace mdb {

class Codepage;

// Appends UTF-8 for little-endian UCS-2 `bytes` (an odd last byte is ignored; surrogate
// pairs are joined, lone surrogates become U+FFFD).
void appendUcs2(std::span<const std::uint8_t> bytes, std::string& out);

// The same into a buffer of at least ucs2Utf8Capacity(bytes.size()) bytes; returns the end
// of what was written. For reading many values without a string each.
inline std::size_t ucs2Utf8Capacity(std::size_t bytes) {
  return 3 * (bytes / 2) + 48;  // 3 bytes a unit, and room for writing 16 units at once
}
// With `ascii`, also tells whether the text holds any ASCII character: false means every
// byte written is 0x80 or above.
char* writeUcs2Utf8(std::span<const std::uint8_t> bytes, char* out, bool* ascii = nullptr);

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

// A text value as the file stores it: Jet 4 UCS-2 (the compressed form when allowed and
// shorter), Jet 3 the code page's bytes. Throws Error for malformed UTF-8 and for
// characters the code page lacks. A null `cp` stands for Windows-1252.
std::vector<std::uint8_t> encodeText(std::string_view text, Format format, bool compress,
                                     const Codepage* cp);
// UTF-8 for a stored text value of either format; a null `cp` stands for Windows-1252.
void appendText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp,
                std::string& out);
std::string decodeText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp);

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
  // Appends the code page's bytes for UTF-8 `text`; throws Error naming the first
  // character that has no form in the code page.
  void encode(std::string_view text, std::string& out) const;

 private:
  unsigned number_;
  bool singleByte_ = true;
  iconv_t toUtf8_ = reinterpret_cast<iconv_t>(-1);
  iconv_t fromUtf8_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace mdb
