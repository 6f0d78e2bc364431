// Placeholder until the reader lands; every entry point fails plainly.
#include <algorithm>
#include <cctype>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/recordset.h"

namespace mdb {

// Lets callers of Database, Recordset and Value link while no engine stands behind them. Opening
// throws before a Database is made, and the lookups that need a file throw too. Only findColumn
// does real work, over whatever columns() returns. DatabaseImpl is empty but complete, as
// destroying a unique_ptr to it requires.
class DatabaseImpl {};

std::shared_ptr<Database> Database::open(const std::string& path) {
  throw Error("Could not open '" + path + "': the database engine is not built yet.");
}
Database::Database(std::unique_ptr<DatabaseImpl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;
const std::string& Database::path() const { throw Error("not built"); }
Format Database::format() const { return Format::Jet4; }
bool Database::readOnly() const { return true; }
std::vector<std::string> Database::tableNames() const { return {}; }
TableDef Database::table(std::string_view) const { throw Error("not built"); }
std::unique_ptr<Recordset> Database::openTable(std::string_view) { throw Error("not built"); }
std::unique_ptr<Recordset> Database::openQuery(std::string_view) { throw Error("not built"); }

// Sizes are compared first because std::equal gets no end for `name` and would read past a shorter
// one. The first match wins: "ID" finds "Id".
int Recordset::findColumn(std::string_view name) const {
  const auto& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const std::string& c = cols[i].name;
    if (c.size() == name.size() &&
        std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return static_cast<int>(i);
  }
  return -1;
}

std::string_view kindName(Kind) { return "?"; }
std::string Value::toText() const { return {}; }

}  // namespace mdb
