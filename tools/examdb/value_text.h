#pragma once
// The plain text of a stored value as examdb shows it, chosen so that a spreadsheet or a
// script reads it back unchanged.

#include <string>

#include "mdb/value.h"

namespace examdb {

// Appends the text of a non-text value of a column of `kind`: integers in decimal;
// Single as the shortest decimal that reads back to the same float (not the longer double
// it is widened to); Double the shortest round-trip form; Currency with four decimals
// ("-0.5000"); booleans "1"/"0"; dates "YYYY-MM-DD HH:MM:SS" (a date outside the years
// 100..9999 that Access allows, as a damaged file may hold, as its day number instead);
// bytes as lower-case hex. Strings are appended as they are; null appends nothing.
void appendValueText(std::string& out, mdb::Kind kind, const mdb::Value& value);

}  // namespace examdb
