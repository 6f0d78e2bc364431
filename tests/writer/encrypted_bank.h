#pragma once
// A bank given a database password, for tests of what refuses one: the header's bytes
// changed as Access changes them, made by the engine's tests, which know the header.

#include <string>

namespace writer_test {

// `bank`'s bytes (an ACE or Jet 4 file) with a database password set: a key at 0x3E of
// the header, under the header's obfuscation.
std::string withDatabasePassword(std::string bank);

}  // namespace writer_test
