#pragma once
// How a bank's columns and their values are carried into a new Access 2002-2003 (Jet 4)
// bank, whatever the source's format (Jet 3, Jet 4, ACE): the one place that says what
// Jet 4 holds of each kind (text of 255 characters at most, decimals of 28 digits, dates of
// the years 100 to 9999) and which kinds it has no place for.

#include <optional>

#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

inline constexpr int kJet4DecimalDigits = 28;  // a Jet 4 decimal's digits in all

struct CarriedColumn {
  enum class Fate {
    Kept,         // `column` holds its values
    NotInJet4,    // attachments or several values in one field (Complex): Jet 4 has none
    UnknownKind,  // a kind newer than ACE's, read as its bytes
  };
  Fate fate = Fate::Kept;
  NewColumn column;  // Kept: the new column, of the source's name and length
};

// The column a source column becomes: text longer than Jet 4's 255 characters as 255, a
// binary column longer than 255 bytes as OLE, a 64-bit integer as a decimal of 19 digits
// (every one of them), an extended date as a date; an auto-number stays one only on a Long.
// A calculated decimal keeps its declared digits here: what its values need is the
// caller's to find.
CarriedColumn carryColumn(const Column& column);

// A value of a column of kind `from` as its carried column takes it: an extended date as
// the DateTime nearest it (to within the double's step at that date, under 1 microsecond
// today); every other value as it is. nullopt for a date before the year 100, which Jet 4
// cannot hold. Throws Error when an extended date's text is none.
std::optional<Value> carryValue(Kind from, const Value& value);

}  // namespace mdb
