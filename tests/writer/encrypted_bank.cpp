/*
 * Makes a password-protected bank from an ordinary one in memory: the header is uncovered, a key
 * byte set, and the header covered again.
 */
#include "tests/writer/encrypted_bank.h"

#include <cstdint>
#include <span>

#include "mdb/format/header.h"

namespace writer_test {

std::string withDatabasePassword(std::string bank) {
  auto* head = reinterpret_cast<std::uint8_t*>(bank.data());
  const std::span area(head + mdb::fmt::kHeaderObfuscatedStart,
                       mdb::fmt::kJet4.headerObfuscatedLength);
  // RC4 undoes itself under the same key, so the byte must be set between the two calls.
  mdb::rc4(mdb::fmt::kHeaderKey, area);
  head[mdb::fmt::kEncryptionKey] = 0x5A;
  mdb::rc4(mdb::fmt::kHeaderKey, area);
  return bank;
}

}  // namespace writer_test
