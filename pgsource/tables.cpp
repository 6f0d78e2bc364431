#include "pgsource/tables.h"

#include <cstdlib>
#include <sstream>

#include "mdb/words.h"

namespace pgsource {

std::string tableNotFound(std::string_view name) {
  return mdb::words(tr_("Could not find the input table or query '%s'. Make sure it exists and "
                        "that its name is spelled correctly."),
                    std::string(name).c_str());
}

namespace {

// The Access name a comment keeps ("Access name: ..."), else empty.
std::string accessName(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return {};
  const std::string_view c = PQgetvalue(r, row, col);
  return c.starts_with(kAccessName) ? std::string(c.substr(std::string_view(kAccessName).size()))
                                    : std::string();
}

// The table: in the first schema of search_path, spelt so, else differing in case; and
// whether the name as given, unquoted by schema, finds it (worked out once, not a column).
constexpr const char* kFound =
    "WITH t AS (SELECT c.oid, n.nspname, c.relname, "
    "pg_catalog.to_regclass(pg_catalog.quote_ident($1)) IS NOT DISTINCT FROM c.oid AS bare "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND "
    "lower(c.relname) = lower($1) ORDER BY c.relname = $1 DESC, c.oid LIMIT 1) ";

}  // namespace

// Comments are joined from pg_description: col_description and obj_description are SQL
// functions, a query of their own for each row, and were most of the description's cost
// in a fresh session.
std::vector<Statement> describing(const std::string& name) {
  // attnum counts dropped columns too: each column's, to find an index's columns by.
  return {
      {std::string(kFound) +
           "SELECT t.nspname, t.relname, a.attname, a.atttypid::text, a.atttypmod::text, "
           "a.attidentity <> '', a.attgenerated <> '', a.attnotnull, a.attnum::text, t.bare, "
           "cd.description, td.description FROM t JOIN pg_catalog.pg_attribute a ON "
           "a.attrelid = t.oid LEFT JOIN pg_catalog.pg_description cd ON cd.objoid = t.oid AND "
           "cd.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass AND cd.objsubid = a.attnum "
           "LEFT JOIN pg_catalog.pg_description td ON td.objoid = t.oid AND td.classoid = "
           "'pg_catalog.pg_class'::pg_catalog.regclass AND td.objsubid = 0 WHERE a.attnum > 0 "
           "AND NOT a.attisdropped ORDER BY a.attnum",
       {name}},
      // Indexes over plain columns only (an expression's key is 0 in indkey).
      {std::string(kFound) +
           "SELECT c.relname, i.indisprimary, i.indisunique, array_to_string(i.indkey, ' '), "
           "array_to_string(i.indoption, ' '), d.description FROM t JOIN pg_catalog.pg_index i "
           "ON i.indrelid = t.oid JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid LEFT JOIN "
           "pg_catalog.pg_description d ON d.objoid = c.oid AND d.classoid = "
           "'pg_catalog.pg_class'::pg_catalog.regclass AND d.objsubid = 0 WHERE i.indexprs IS "
           "NULL AND i.indpred IS NULL ORDER BY c.relname",
       {name}},
  };
}

bool describe(const std::vector<Result>& results, ServerTable& def) {
  if (results.size() < 2 || !results[0] || !results[1]) return false;
  const PGresult* cols = results[0].get();
  if (PQntuples(cols) == 0) return false;
  def = {};
  def.name = PQgetvalue(cols, 0, 1);
  def.bareName = PQgetvalue(cols, 0, 9)[0] == 't';
  def.accessName = accessName(cols, 0, 11);
  def.qualified =
      Connection::identifier(PQgetvalue(cols, 0, 0)) + "." + Connection::identifier(def.name);
  std::vector<int> attnums;
  for (int i = 0; i < PQntuples(cols); ++i) {
    ServerColumn c;
    c.type = static_cast<Oid>(std::strtoul(PQgetvalue(cols, i, 3), nullptr, 10));
    c.typmod = std::atoi(PQgetvalue(cols, i, 4));
    c.identity = PQgetvalue(cols, i, 5)[0] == 't';
    c.generated = PQgetvalue(cols, i, 6)[0] == 't';
    c.notNull = PQgetvalue(cols, i, 7)[0] == 't';
    c.bank = columnFor(PQgetvalue(cols, i, 2), c.type, c.typmod, c.identity);
    c.accessName = accessName(cols, i, 10);
    def.columns.push_back(std::move(c));
    attnums.push_back(std::atoi(PQgetvalue(cols, i, 8)));
  }
  const PGresult* ixs = results[1].get();
  for (int k = 0; k < PQntuples(ixs); ++k) {
    mdb::NewIndex ix;
    ix.name = PQgetvalue(ixs, k, 0);
    // examdb convert names an index "<table>_<index>" on the server (index names are the
    // schema's there, not the table's); the bank's name is shown.
    if (ix.name.starts_with(def.name + "_")) ix.name.erase(0, def.name.size() + 1);
    ix.primaryKey = PQgetvalue(ixs, k, 1)[0] == 't';
    ix.unique = PQgetvalue(ixs, k, 2)[0] == 't';
    if (ix.primaryKey) ix.name = "PrimaryKey";
    if (std::string a = accessName(ixs, k, 5); !a.empty()) ix.name = a;
    std::istringstream keys(PQgetvalue(ixs, k, 3));
    std::istringstream options(PQgetvalue(ixs, k, 4));
    for (int attnum = 0, option = 0; keys >> attnum;) {
      options >> option;
      for (std::size_t at = 0; at < attnums.size(); ++at)
        if (attnums[at] == attnum) ix.columns.push_back({at, (option & 1) == 0});
    }
    if (ix.primaryKey)
      for (const mdb::IndexColumn& ic : ix.columns) def.key.push_back(ic.column);
    def.indexes.push_back(std::move(ix));
  }
  return true;
}

mdb::TableDef ServerTable::definition() const {
  mdb::TableDef t;
  t.name = name;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    mdb::Column c = describedColumn(columns[i].bank, columns[i].identity || columns[i].generated,
                                    columns[i].notNull);
    c.number = static_cast<std::uint16_t>(i);
    t.columns.push_back(std::move(c));
  }
  for (const mdb::NewIndex& n : indexes) {
    mdb::Index ix;
    ix.name = n.name;
    ix.columns = n.columns;
    ix.primaryKey = n.primaryKey;
    ix.unique = n.unique;
    t.indexes.push_back(std::move(ix));
  }
  return t;
}

std::string ServerTable::keyOrder() const {
  std::string order;
  for (const mdb::NewIndex& ix : indexes) {
    if (!ix.primaryKey) continue;
    for (const auto& [column, ascending] : ix.columns)
      order += (order.empty() ? " ORDER BY " : ", ") +
               Connection::identifier(columns[column].bank.name) + (ascending ? "" : " DESC");
  }
  return order;
}

}  // namespace pgsource
