#pragma once
// A server's column as a bank would hold it (the nearest kind of Jet 4), and its values
// read from the server's text form (DateStyle ISO, bytea as hex): one map for the window,
// for examdb's listings and exports, and for the conversion back to a bank.

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>

#include "mdb/schema.h"
#include "mdb/value.h"

namespace pgsource {

// The server's type oids told apart (pg_type.dat; fixed for every server).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kNumeric = 1700,
  kUuid = 2950,
};

// The bank's column for a server's column of `type` and typmod `mod`.
mdb::NewColumn columnFor(std::string name, Oid type, int mod, bool identity);

// The same as the engine's description of a column, as a snapshot shows it.
mdb::Column describedColumn(const mdb::NewColumn& c, bool identity, bool notNull);

// Compared as the column's own type on a save, or as its text form (a type with no
// equality, as json).
bool typedCompare(Oid type);

// A value of `kind` from the server's text of it. Throws mdb::Error naming `column` and
// the value when a bank cannot hold it ('infinity' for a date, a year before 100).
mdb::Value valueFor(mdb::Kind kind, std::string_view text, std::string_view column);

// A value as the server's text input takes it, for a statement's parameter; nullopt for
// null.
std::optional<std::string> parameterText(const mdb::Value& v);

// The server's type for a bank's column of `kind` (its length, precision and scale where
// the kind has them).
std::string serverType(mdb::Kind kind, std::uint16_t length, std::uint8_t precision,
                       std::uint8_t scale);

// COPY's text form of `s`: a tab between columns, \N for null, backslash escapes.
void appendCopyText(std::string& out, std::string_view s);
// A value of a column of `kind` in COPY's text form: yes/no as t/f, bytes as \\x and hex.
void appendCopyValue(std::string& out, const mdb::Value& v, mdb::Kind kind);

}  // namespace pgsource
