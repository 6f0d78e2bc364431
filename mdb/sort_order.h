#pragma once
// The sort orders the engine keys text in: Access's General, in its versions 0 ("General -
// Legacy", Jet 4's) and 1 (Access 2010 and later), every character of Unicode. Their
// tables are unpacked when a key is first made (format/sort_weights.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mdb {

enum class TextSortOrder : std::uint8_t { GeneralLegacy, General };

// The bytes an index over a text column of `order` holds for `utf8` (the flag byte and the
// text's part); nullopt for text that is not UTF-8.
std::optional<std::vector<std::uint8_t>> textIndexKey(std::string_view utf8, TextSortOrder order,
                                                      bool ascending = true);

// True when the engine can key `utf8` in Jet 4's General order, which places every
// character: only text that is not UTF-8 has no key; its first bad byte then goes in
// `unknown` when given.
bool sortOrderKnows(std::string_view utf8, std::string* unknown = nullptr);

// Bytes the unpacked sort tables hold: 0 until a text key is first made.
std::size_t sortTableBytes();

}  // namespace mdb
