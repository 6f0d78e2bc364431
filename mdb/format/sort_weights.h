#pragma once
// How a text index key holds each UTF-16 unit in Access's General sort orders: version 0
// ("General - Legacy", Jet 4's) and version 1 ("General", Access 2010 and later). The
// tables are unpacked when a key is first asked of an order, never before: a program that
// writes no text key keeps them out of memory.

#include <cstddef>
#include <cstdint>

namespace mdb::wr {

enum class TextOrder : std::uint8_t { GeneralLegacy, General };

// How the key holds one unit.
enum class CodeKind : std::uint8_t {
  Ignored,      // left out
  Simple,       // inline bytes only
  Extra,        // inline bytes, and extra bytes (accents, case, width) after the text
  Unprintable,  // no inline bytes; its place and code among the unprintable codes at the end
  Modifier,     // no inline bytes; added to the last extra byte
  Flag1,        // inline bytes, optional extra bytes, and a 2-bit flag 1 near the end
  Flag2,        // the same, with flag 2
};

struct UnitCode {
  CodeKind kind;
  std::uint8_t inlineSize, extraSize;
  const std::uint8_t* bytes;  // inlineSize inline bytes, then extraSize extra bytes
};

class SortTable {
 public:
  SortTable() = default;
  SortTable(const std::uint32_t* slots, const std::uint8_t* pool) : slots_(slots), pool_(pool) {}
  UnitCode code(char16_t unit) const {
    const std::uint32_t s = slots_[unit];
    return {static_cast<CodeKind>(s & 7), static_cast<std::uint8_t>((s >> 3) & 15),
            static_cast<std::uint8_t>((s >> 7) & 3), pool_ + (s >> 9)};
  }

 private:
  const std::uint32_t* slots_ = nullptr;  // 65536: kind, sizes, the bytes' place in pool_
  const std::uint8_t* pool_ = nullptr;
};

// The table of `order`, unpacked on first use (thread-safe).
const SortTable& sortTable(TextOrder order);

// Jet 3's General order, of its 256 characters: small, and always in memory.
struct Code97 {
  std::uint8_t kind;  // 0 left out, 1 inline bytes only, 2 inline and an extra nibble,
                      // 7 inline bytes of a letter that may carry an accent
  std::uint8_t inlineSize;
  std::uint8_t bytes[2];
  std::uint8_t extra;
};
// The code of `c`: a character past Latin-1 that Windows-1252 holds takes that code's,
// any other is left out.
const Code97& general97Code(char32_t c);

// Bytes the unpacked tables hold in memory: 0 until a key over text is asked for.
std::size_t sortTableBytes();

}  // namespace mdb::wr
