#pragma once
// Index trees read straight from a file's bytes and searched the way other readers of
// Access files search them. Shares no code with the engine, so a tree the engine wrote
// is judged by a reader that is not its own.

#include <cstdint>
#include <string>
#include <vector>

namespace writer_test {

using Entry = std::vector<std::uint8_t>;  // a leaf entry: key, 3-byte page, 1-byte row

class OtherReader {
 public:
  explicit OtherReader(const std::string& path);  // reads the whole file once

  // Every leaf entry in leaf order: down the first child (or the tail) to the leftmost
  // leaf, then along the leaves' next pointers.
  std::vector<Entry> leafEntries(std::uint32_t root) const;
  // From the root: at each node the first entry whose key (the last entry of its child)
  // is at or above `entry`, or the node's tail page past every entry; then `entry` must
  // be on the leaf reached.
  bool finds(std::uint32_t root, const Entry& entry) const;

 private:
  struct Page {
    std::uint8_t type = 0;  // 3 node, 4 leaf, anything else: not an index page
    std::uint32_t next = 0, tail = 0;
    std::vector<Entry> entries;  // whole, the shared prefix put back
  };
  Page page(std::uint32_t n) const;

  std::vector<std::uint8_t> file_;
  bool jet4_ = true;
  std::size_t pageSize_ = 4096;
};

}  // namespace writer_test
