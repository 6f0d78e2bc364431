#pragma once
// Values as mdbtools (the independent reader) and examdb print them in CSV, and whether
// two printed values say the same, where the tools format a kind differently.

#include <string>
#include <vector>

#include "mdb/schema.h"
#include "tests/examdb/fixtures.h"

namespace examdb_test {

std::vector<std::string> lines(const std::string& text);

// The tables mdb-tables lists that examdb leaves out, as Access does.
bool hiddenByAccess(const std::string& table);

// A field for a failure message, with bytes outside printable ASCII escaped.
std::string shown(const Field& f);

std::string lower(std::string s);
bool parseNumber(const std::string& text, double& out);
// A decimal without its redundant zeros, so "1", "1.0000" and "+1.0" compare equal.
std::string canonicalDecimal(std::string text);
// mdbtools' text of a Jet 3 value against examdb's: "?" stands for the bytes code page
// 1252 leaves undefined.
bool sameJet3Text(const std::string& oracle, const std::string& ours);

// Whether mdbtools' text (`oracle`) and examdb's (`ours`) say the same value of a column of
// `kind`.
bool sameValue(mdb::Kind kind, const Field& oracle, const Field& ours);

// A column of a kind newer than ACE's, which examdb shows as its bytes.
bool newerKind(const mdb::Column& c);
// Columns whose values mdbtools 1.0 reads (value_compare.cpp says which it does not).
bool oracleReads(const mdb::Column& c);

}  // namespace examdb_test
