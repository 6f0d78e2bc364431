#pragma once
// Values of the kinds and columns ACE files (Access 2007-2019) add to Jet 4: extended
// dates, calculated columns' wrapped values, and the table properties that name a
// calculated column's kind. Layouts in format/format.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/schema.h"

namespace mdb {

// An extended date's 42 bytes ("2021-06-14 22:45:12.3456789" as text). Throws Corrupt when
// they are not one.
ExtendedDate extendedDate(ByteView bytes);

// The data inside a calculated column's stored value (format.h). Bytes too short for the
// wrapping are the data themselves, as Access reads them.
ByteView unwrapCalculated(ByteView stored);

// A calculated Decimal's data (-36.222200); nullopt for no data (a null). Throws Corrupt
// when the data do not hold one.
std::optional<Decimal> calculatedNumeric(ByteView data);

// One property of a table or column from the table's properties (the catalog's LvProp).
struct Property {
  std::string owner;  // the column's name; empty for the table's own
  std::string name;
  std::uint8_t kind = 0;  // a column kind's number
  std::vector<std::uint8_t> data;
};

// Every property in `bytes` (Jet 4 and ACE properties, "MR2"); none for bytes of another
// kind. Throws Corrupt where the blocks do not fit.
std::vector<Property> readProperties(ByteView bytes);

// The kind a calculated column's values have: its "ResultType" property, when that names
// a kind the engine reads.
std::optional<Kind> calculatedKind(const std::vector<Property>& properties,
                                   std::string_view column);

}  // namespace mdb
