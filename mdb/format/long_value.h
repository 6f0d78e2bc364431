#pragma once
// Long values (memo and OLE): kept inline in the row, in one row of a long value page, or
// as a chain of such rows across pages.

#include <cstdint>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/table_def.h"

namespace mdb {

class LongValueReader {
 public:
  // `pageCount` pages of the layout's size bound the total length a value may claim.
  LongValueReader(const PageReader& read, std::uint32_t pageCount, const fmt::Layout& layout)
      : read_(read), pageCount_(pageCount), layout_(layout), page_(layout.pageSize) {}

  // Replaces `out` with the bytes of the value whose 12-byte field (plus any inline
  // data) is `field`. Throws Corrupt on a broken chain or a length that does not match.
  void read(ByteView field, std::vector<std::uint8_t>& out);

 private:
  ByteView rowAt(std::uint32_t pointer);

  PageReader read_;
  std::uint32_t pageCount_;
  const fmt::Layout& layout_;
  std::vector<std::uint8_t> page_;
  std::uint32_t loaded_ = 0xFFFFFFFF;
};

}  // namespace mdb
