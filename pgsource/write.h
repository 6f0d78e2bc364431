#pragma once
// One import's write into a bank's file or a database on a server: every row lands at
// commit() or none does. examdb import is written once over this; the bank's side is the
// engine's DatabaseWrite, the server's one transaction with the rows sent by COPY.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace pgsource {

class Connection;

// A failure of the write as a whole, that names the row it is about itself (the server
// refuses a row sent earlier only at the end of the rows): not to be put down to the row
// being written when it came.
struct WriteFailed : mdb::Error {
  using mdb::Error::Error;
};

class TableWrite {
 public:
  virtual ~TableWrite() = default;
  // Columns in stored order, auto-numbers (a server's identity columns) marked; the
  // primary key among the indexes; the name as the source spells it.
  virtual const mdb::TableDef& def() const = 0;
  // The position of the column named `name` (mdb/names.h), or -1.
  virtual int findColumn(std::string_view name) const = 0;
  // Appends a row holding `values`, other columns null (a server's given nothing take
  // their defaults). `where` names the row in the input, for a refusal that comes later.
  virtual void append(const std::vector<mdb::Assignment>& values, mdb::GivenAutoNumbers given,
                      const std::string& where = {}) = 0;
  // Hands every row to `change` with its values in stored order, and writes into it what
  // `change` returns (nothing when empty); returns how many rows were written.
  virtual std::size_t updateEach(
      const std::function<std::vector<mdb::Assignment>(const std::vector<mdb::Value>&)>&
          change) = 0;
};

class Write {
 public:
  virtual ~Write() = default;  // drops what was not committed
  // What the write is into, for a message: the bank's path, the server's database.
  virtual std::string name() const = 0;
  // The user tables, this write's own additions included.
  virtual std::vector<std::string> tableNames() = 0;
  virtual void addTable(const mdb::NewTable& table) = 0;
  // The table named `name` (mdb/names.h), the same object on every call. Throws
  // mdb::Error NotFound when there is none.
  virtual TableWrite& table(std::string_view name) = 0;
  virtual void commit() = 0;
};

// The engine's write `w` into the bank at `path`.
std::unique_ptr<Write> bankWrite(std::unique_ptr<mdb::DatabaseWrite> w, std::string path);
// A new bank at `path` holding `tables` and what `fill` writes, named only once `fill`
// returns (mdb::Database::create): a failure leaves nothing behind.
void createBank(const std::string& path, const std::vector<mdb::NewTable>& tables,
                const std::function<void(Write&)>& fill);
// A transaction on `c`, begun here with the connection's bounds, rolled back unless
// committed. Throws mdb::Error in plain words when it cannot begin.
std::unique_ptr<Write> serverWrite(Connection& c);

}  // namespace pgsource
