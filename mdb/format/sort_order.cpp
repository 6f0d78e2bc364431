/*
 * Tests a text one code point at a time against the index key encoder and reports the first one it
 * refuses; empty text passes.
 */
#include "mdb/sort_order.h"

#include "mdb/format/index_key.h"
#include "mdb/utf8.h"

namespace mdb {

bool sortOrderKnows(std::string_view utf8, std::string* unknown) {
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    readCodePoint(utf8, i);
    key.clear();
    const std::string one(utf8.substr(at, i - at));
    if (!wr::appendKeyColumn(Kind::Text, Value(one), true, key)) {
      if (unknown) *unknown = one;
      return false;
    }
  }
  return true;
}

}  // namespace mdb
