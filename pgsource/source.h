#pragma once
// Where a program's tables come from: a bank's file through the engine, or a database on
// a PostgreSQL server through libpq. The window's components and examdb's tables,
// schema, export and import are written once against this; each kind of source keeps its
// own rules (the engine's locks and journal, the server's transactions and bounds).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/database.h"
#include "mdb/recordset.h"
#include "mdb/rows.h"
#include "mdb/schema.h"
#include "pgsource/connection.h"
#include "pgsource/write.h"

namespace pgsource {

class Source {
 public:
  virtual ~Source() = default;
  // The user tables, in the order the source keeps them.
  virtual std::vector<std::string> tableNames() = 0;
  // The definition of a table, found as Jet finds it (without regard to case when no name
  // matches exactly), its row count counted. Throws mdb::Error NotFound when none.
  virtual mdb::TableDef table(std::string_view name) = 0;
  // A static snapshot of every row; its update and append write one row each.
  virtual std::unique_ptr<mdb::Recordset> openTable(std::string_view name) = 0;
  // The same for "select * from <name>", read by the engine's parser.
  std::unique_ptr<mdb::Recordset> openQuery(std::string_view commandText);
  // Every row handed to `sink` as it comes; nothing is kept.
  virtual void readTable(std::string_view name, mdb::TableSink& sink,
                         mdb::Pace pace = mdb::Pace::Steady) = 0;
  // One write of many rows (an import), every one landing at its commit() or none.
  virtual std::unique_ptr<Write> write() = 0;
  // The bank's file behind this source, or nullptr for a server.
  virtual mdb::Database* bank() { return nullptr; }
  // The server's connection behind this source, or nullptr for a bank.
  virtual Connection* server() { return nullptr; }
};

std::shared_ptr<Source> bankSource(std::shared_ptr<mdb::Database> db);
// Connects within the setting's bounds; throws mdb::Error in plain words, none of the
// setting's.
std::shared_ptr<Source> serverSource(const std::string& setting, Bounds bounds = {});
// A server's source when `target` names one (namesServer), else the bank's file.
std::shared_ptr<Source> openSource(const std::string& target, Bounds bounds = {});

}  // namespace pgsource
