#pragma once
// The header page: format, code page, and whether the file may be opened at all.

#include <cstdint>
#include <span>
#include <string>

#include "mdb/format/format.h"
#include "mdb/schema.h"

namespace mdb {

struct HeaderInfo {
  Format format = Format::Jet4;
  const fmt::Layout* layout = &fmt::kJet4;
  std::uint16_t codePage = 1252;  // for Jet 3 text; Jet 4 text is UCS-2
  std::uint32_t sortOrder = 0x409;
  bool hasPassword = false;
  bool encrypted = false;    // pages are RC4-encrypted with a database key (ACE: Office
                             // encryption, which a database password brings)
  bool ace = false;          // an Access 2007-2019 file (.accdb), laid out as Jet 4
  std::uint8_t version = 1;  // the format code at 0x14 (format/format.h)
};

enum class HeaderVerdict { Ok, NotAccess, NewerFormat };

// Reads the header from the first kHeaderBytes of the file. Returns NotAccess when the
// bytes are not a Jet header (or fewer than kHeaderBytes), NewerFormat for format codes
// above Jet 4 that are not ACE's (2..6 under the engine name "Standard ACE DB").
inline constexpr std::size_t kHeaderBytes = 0x200;
HeaderVerdict readHeader(std::span<const std::uint8_t> head, HeaderInfo& out);

// Why an ACE file with a database password (encrypted: HeaderInfo::encrypted) is refused,
// naming the file at `path` by its name alone: "'chose.accdb' is encrypted with a database
// password; remove the password in Access (File, Info, Decrypt Database) to use it here."
std::string encryptedAceRefusal(const std::string& path);

// RC4 over `data` in place. REQUIRES: !key.empty()
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace mdb
