#pragma once
// A copy of a bank whose text columns of one table name another sort order: for tests of
// the orders the engine does not key. Jet 4 and ACE definitions of one page only. Made by
// the engine's tests, which know the definition's layout.

#include <cstdint>
#include <string>

namespace test_fixtures {

// Sets every text and memo column of `table` in the bank at `path` to sort order `locale`,
// version `version`.
void setTextSortOrder(const std::string& path, const std::string& table, std::uint16_t locale,
                      std::uint8_t version = 0);

}  // namespace test_fixtures
