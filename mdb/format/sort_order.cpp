/*
 * Builds the index key of a text by passing it to the key writer as a single Text column, and
 * checks beforehand whether a text can be read as code points at all.
 */
#include "mdb/sort_order.h"

#include <string>

#include "mdb/format/index_key.h"
#include "mdb/format/sort_weights.h"
#include "mdb/utf8.h"

namespace mdb {

std::optional<std::vector<std::uint8_t>> textIndexKey(std::string_view utf8, TextSortOrder order,
                                                      bool ascending) {
  std::vector<std::uint8_t> key;
  const auto o =
      order == TextSortOrder::General ? wr::TextOrder::General : wr::TextOrder::GeneralLegacy;
  if (!wr::appendKeyColumn(Kind::Text, Value(std::string(utf8)), ascending, key, nullptr, true, 0,
                           false, o))
    return std::nullopt;
  return key;
}

bool sortOrderKnows(std::string_view utf8, std::string* unknown) {
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const std::uint32_t cp = readCodePoint(utf8, i);
    // Surrogates encoded on their own are refused along with malformed bytes. The read has already
    // moved i on, so the caller gets exactly the offending bytes.
    if (cp == kMalformed || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      if (unknown) *unknown = std::string(utf8.substr(at, i - at));
      return false;
    }
  }
  return true;
}

std::size_t sortTableBytes() {
  return wr::sortTableBytes();
}

}  // namespace mdb
