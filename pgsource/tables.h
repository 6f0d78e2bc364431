#pragma once
// A table on the server as a bank would hold it, found as Jet finds a table: in the first
// schema of the session's search_path, the name as spelt, else one that differs only in
// case. One lookup for the window, examdb's listings, export and import, and the
// conversion back to a bank.

#include <string>
#include <string_view>
#include <vector>

#include "mdb/schema.h"
#include "pgsource/connection.h"
#include "pgsource/types.h"

namespace pgsource {

// The bytes of a name the server keeps, and the comment's lead by which examdb convert
// keeps a longer Access name beside the name it gave (docs/server.md).
inline constexpr std::size_t kNameBytes = 63;
inline constexpr const char* kAccessName = "Access name: ";

struct ServerColumn {
  mdb::NewColumn bank;     // as a bank would hold it, named as the server names it
  std::string accessName;  // the Access name, when longer than the server keeps
  Oid type = 0;
  int typmod = -1;         // the declared length, as the server keeps it
  bool identity = false;   // an identity column (auto-number)
  bool generated = false;  // the server computes it: not written
  bool notNull = false;
};

struct ServerTable {
  std::string name;        // as the server spells it
  std::string accessName;  // the Access name, when longer than the server keeps
  std::string qualified;   // "schema"."name", quoted
  bool bareName = false;   // the name as given, unquoted by schema, is this table
  std::vector<ServerColumn> columns;
  // Indexes over plain columns, ordered by name; the primary key named "PrimaryKey"; one
  // made by examdb convert ("<table>_<index>") by the bank's name, or by its comment's.
  std::vector<mdb::NewIndex> indexes;
  std::vector<std::size_t> key;  // the primary key's columns, in its order
  // The engine's description: kinds, lengths and flags as a snapshot shows them.
  mdb::TableDef definition() const;
  // " ORDER BY" the primary key's columns, or nothing for a table without one.
  std::string keyOrder() const;
};

// The words for a table `name` the server does not have, as Jet gives them.
std::string tableNotFound(std::string_view name);

// The statements that describe the table `name` (see describe()).
std::vector<Statement> describing(const std::string& name);
// The table from describing()'s results; false when there is none.
bool describe(const std::vector<Result>& results, ServerTable& table);

// The tables (not views) of the first schema of search_path, in the order they were made.
inline constexpr const char* kTableNames =
    "SELECT c.relname FROM pg_catalog.pg_class c WHERE c.relnamespace = "
    "(SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = current_schema()) AND "
    "c.relkind IN ('r', 'p') ORDER BY c.oid";

}  // namespace pgsource
