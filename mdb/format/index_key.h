#pragma once
// Index keys: the bytes an index entry holds for column values, compared as plain bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdb/format/sort_weights.h"
#include "mdb/value.h"

namespace mdb::wr {

// Appends one column's part of a key: a flag byte (0x7F present / 0x00 null, ascending;
// complemented when descending) and the value's order-preserving bytes (index_key.cpp
// has them kind by kind). Returns false,
// appending nothing, when the engine cannot encode keys of this kind or this value (Jet 3
// text: characters outside the encodable set); `why` then says so plainly. `scale` is a
// Numeric column's: its keys hold the value at that many digits after the point; `ace`
// keys a descending Numeric in the order of Access 2007 and later, not Jet 4's; `order` is
// a Jet 4 or ACE text column's.
bool appendKeyColumn(Kind kind, const Value& value, bool ascending, std::vector<std::uint8_t>& out,
                     std::string* why = nullptr, bool jet4 = true, std::uint8_t scale = 0,
                     bool ace = false, TextOrder order = TextOrder::GeneralLegacy);

// True for kinds whose keys appendKeyColumn can encode for every value.
bool keyKindSupported(Kind kind);

}  // namespace mdb::wr
