#pragma once
// The plain text of a stored value as examdb shows it, chosen so that a spreadsheet or a
// script reads it back unchanged; and the day a date's text names, as Jet counts days.

#include <string>

#include "mdb/value.h"

namespace examdb {

// Appends the value's plain text (mdb::Value::appendText), except that a Single column's
// value prints as the shortest decimal that reads back to the same float, not the longer
// double it may have been widened to.
void appendValueText(std::string& out, mdb::Kind kind, const mdb::Value& value);

// Days since 1899-12-30, Jet's day 0, of a proleptic Gregorian date (negative before it).
double jetDayNumber(int y, int m, int d);

}  // namespace examdb
