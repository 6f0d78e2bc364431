#pragma once
// Page usage maps: which pages a table owns.

#include <cstdint>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/table_def.h"

namespace mdb {

// Decodes the usage map held in `map` (a row's bytes). Pages at or beyond `pageCount` are
// left out. Returns pages ascending.
std::vector<std::uint32_t> decodeUsageMap(ByteView map, const PageReader& read,
                                          std::uint32_t pageCount, std::size_t pageSize);

}  // namespace mdb
