#pragma once
// The header page: format, code page, and whether the file may be opened at all.

#include <cstdint>
#include <span>

#include "mdb/format/format.h"
#include "mdb/schema.h"

namespace mdb {

struct HeaderInfo {
  Format format = Format::Jet4;
  const fmt::Layout* layout = &fmt::kJet4;
  std::uint16_t codePage = 1252;  // for Jet 3 text; Jet 4 text is UCS-2
  std::uint32_t sortOrder = 0x409;
  bool hasPassword = false;
  bool encrypted = false;  // pages are RC4-encrypted with a database key
};

enum class HeaderVerdict { Ok, NotAccess, NewerFormat };

// Reads the header from the first kHeaderBytes of the file. Returns NotAccess when the
// bytes are not a Jet header (or fewer than kHeaderBytes), NewerFormat for format codes
// above Jet 4.
inline constexpr std::size_t kHeaderBytes = 0x200;
HeaderVerdict readHeader(std::span<const std::uint8_t> head, HeaderInfo& out);

// RC4 over `data` in place. REQUIRES: !key.empty()
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace mdb
