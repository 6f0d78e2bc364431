#pragma once
// Every index of a file searched from its root the way another reader searches it.

#include <cstdint>
#include <string>
#include <vector>

namespace writer_test {

struct IndexRoot {
  std::string table, index;
  std::uint32_t root;
};

// The root page of every index of every user table, as the engine reads the definitions.
std::vector<IndexRoot> indexRoots(const std::string& path);

// Entries of every index that the other reader's root search misses ("table.index: n of
// m"); empty when every entry is found.
std::vector<std::string> lostEntries(const std::string& path);

}  // namespace writer_test
