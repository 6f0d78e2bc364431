#include "mdb/sort_order.h"

#include <string>

#include "mdb/format/index_key.h"
#include "mdb/format/sort_weights.h"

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

std::size_t sortTableBytes() {
  return wr::sortTableBytes();
}

}  // namespace mdb
