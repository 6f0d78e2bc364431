/*
 * Decides whether a file's first bytes are a Jet or ACE header this program can read, and extracts
 * what is needed to go further. readHeader identifies the engine and version, picks the layout,
 * then runs rc4 over a private copy of the page before reading the sort order, code page,
 * encryption key and password from it. Detecting encryption or a password does not change the
 * verdict; both are only reported in HeaderInfo.
 */
#include "mdb/format/header.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/words.h"

namespace mdb {

// The key stream is XORed in, so a second call with the same key restores the data.
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[static_cast<std::size_t>(i) % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (auto& byte : data) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

namespace {

constexpr char kJetName[] = "Standard Jet DB";
constexpr char kAceName[] = "Standard ACE DB";

// A nonzero stored page wins. Otherwise only the low 16 bits of the sort order count: 0x00010804
// gives 0x804, hence 936.
std::uint16_t codePageFor(std::uint16_t stored, std::uint32_t sortOrder) {
  if (stored != 0) return stored;
  // Chinese (PRC and Singapore) sort orders imply the GBK code page.
  if ((sortOrder & 0xFFFF) == 0x804 || (sortOrder & 0xFFFF) == 0x1004) return 936;
  return 1252;
}

}  // namespace

HeaderVerdict readHeader(std::span<const std::uint8_t> head, HeaderInfo& out) {
  if (head.size() < kHeaderBytes || head[0] != fmt::kPageHeader) return HeaderVerdict::NotAccess;
  const char* name = reinterpret_cast<const char*>(head.data() + fmt::kEngineNameOffset);
  bool jet = std::memcmp(name, kJetName, sizeof kJetName - 1) == 0;
  bool ace = std::memcmp(name, kAceName, sizeof kAceName - 1) == 0;
  if (!jet && !ace) return HeaderVerdict::NotAccess;
  std::uint8_t version = head[fmt::kVersionOffset];
  // Under the Jet name only codes 0 and 1 pass. Rejections up to here leave `out` untouched.
  if (ace ? version < fmt::kAceFirstVersion || version > fmt::kAceLastVersion : version >= 2)
    return HeaderVerdict::NewerFormat;

  out.format = version == 0 ? Format::Jet3 : Format::Jet4;
  out.layout = version == 0 ? &fmt::kJet3 : &fmt::kJet4;
  out.ace = ace;
  out.version = version;
  const fmt::Layout& L = *out.layout;

  // rc4 works in place and `head` is read-only, hence the copy.
  std::vector<std::uint8_t> page(head.begin(), head.begin() + kHeaderBytes);
  rc4(fmt::kHeaderKey,
      std::span(page).subspan(fmt::kHeaderObfuscatedStart, L.headerObfuscatedLength));
  ByteView v(page);
  std::uint32_t sort =
      out.format == Format::Jet3 ? v.u16(fmt::kJet3SortOrder) : v.u32(fmt::kJet4SortOrder);
  out.sortOrder = sort;
  out.codePage = codePageFor(v.u16(fmt::kCodePage), sort);
  out.encrypted = v.u32(fmt::kEncryptionKey) != 0;

  // Jet 4 masks the password with the whole days of the creation date; an unset password
  // reads as zeros once the mask is taken off.
  std::uint8_t mask[4] = {0, 0, 0, 0};
  if (out.format == Format::Jet4) {
    double created;
    std::uint64_t bits = v.u64(fmt::kCreationDate);
    std::memcpy(&created, &bits, sizeof created);
    // Converting a NaN or out-of-range double to int32 is undefined, so such dates leave the mask
    // at zero.
    if (std::isfinite(created) && created > -2147483648.0 && created < 2147483648.0)
      putU32(mask, static_cast<std::uint32_t>(static_cast<std::int32_t>(created)));
  }
  out.hasPassword = false;
  // The four mask bytes repeat along the password; for Jet 3 they are zero, so the bytes are
  // tested as they stand.
  for (std::size_t i = 0; i < L.passwordLength; ++i)
    if ((page[fmt::kPassword + i] ^ mask[i % 4]) != 0) out.hasPassword = true;
  return HeaderVerdict::Ok;
}

std::string encryptedAceRefusal(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return words(tr_("'%s' is encrypted with a database password; remove the password in Access "
                   "(File, Info, Decrypt Database) to use it here."),
               name.c_str());
}

}  // namespace mdb
