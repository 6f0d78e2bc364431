#pragma once
// Changes to a database made in one write: the write lock is held and the journal claimed
// from the start, and every change lands together at commit() or none does. Database
// hands one out for many rows (write()), makes one for a new bank's rows (create()), and
// posts each row of a snapshot through one of its own. Errors are Error with a plain
// description; a damaged file names the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/recordset.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

namespace wr {
class Pages;
class WriteTransaction;
}  // namespace wr

class DatabaseImpl;
class PageFile;
class TableWrite;

class DatabaseWrite {
 public:
  ~DatabaseWrite();  // drops what was not committed
  DatabaseWrite(const DatabaseWrite&) = delete;
  DatabaseWrite& operator=(const DatabaseWrite&) = delete;

  // User tables, as the catalog now holds them (this write's own additions included).
  std::vector<std::string> tableNames();
  // Adds an empty table. Throws Error when a table of the same name (names.h) exists or
  // the description is invalid.
  void addTable(const NewTable& table);
  // The user table named `name` (names.h), the same object on every call. Throws Error
  // ("Could not find the input table or query 'x'. ...") when there is none.
  TableWrite& table(std::string_view name);

  // Writes every change and flushes it; the journal goes last. A new bank's write is
  // committed by Database::create, which names the file after it.
  void commit();

 private:
  friend class Database;
  friend class SnapshotRecordset;
  // Takes the file's write lock, waiting up to 5 s (longer on a share), and claims the
  // journal, putting back a write that was cut off. Throws Error for a file that cannot be
  // written or that a Jet program holds open.
  // `table`: the definition page of the one table the write will change, whose pages read
  // by the last such write are read first, with `ahead`, pages the caller will read.
  DatabaseWrite(DatabaseImpl& db, std::uint32_t table, std::vector<std::uint32_t> ahead);
  // The same on the file at `path`, opened for this write alone.
  explicit DatabaseWrite(const std::string& path);
  // Within a write begun by the engine (a new database's own). REQUIRES: `pages` outlives
  // this, and its owner commits.
  explicit DatabaseWrite(wr::Pages& pages);
  template <class F>
  auto guarded(F&& f) -> decltype(f());
  // The table whose definition is at `definitionPage`, as read again in this write.
  TableWrite& tableAt(std::uint32_t definitionPage, const std::string& name);
  // Row counts, auto-numbers and index statistics of the tables changed, into the pages.
  void finish();

  DatabaseImpl* db_ = nullptr;       // the bank's state, when written through a Database
  std::uint32_t learnFor_ = 0;       // the table whose pages this write's reads are kept for
  std::unique_ptr<PageFile> owned_;  // the file, when this write opened it
  std::unique_ptr<wr::WriteTransaction> tx_;
  wr::Pages& pages_;
  std::vector<std::unique_ptr<TableWrite>> tables_;
  bool tablesAdded_ = false;  // a table made: its rows alone cannot tell a write in doubt
};

// What an append does with a value given for an auto-number column.
enum class GivenAutoNumbers {
  Replaced,  // the column takes the table's next number whatever was given
  Kept,      // a value given is kept, and later numbers follow the largest kept; a
             // column given nothing takes the next number (copying a table whole)
};

// Rows of one table within a DatabaseWrite.
class TableWrite {
 public:
  ~TableWrite();
  const TableDef& def() const;  // columns in stored order; the catalog's spelling of the name
  // The position of the column named `name` (names.h), or -1.
  int findColumn(std::string_view name) const;

  // Appends a row holding `values`; auto-numbers take their next values (or keep those
  // given, as `given` says), other columns not given are null. Throws Error for a value
  // that does not fit its column, and changes nothing then.
  void append(const std::vector<Assignment>& values,
              GivenAutoNumbers given = GivenAutoNumbers::Replaced);
  // Writes `values` into every row whose column `column` holds a value for which `match`
  // holds; returns how many. REQUIRES: column < def().columns.size()
  std::size_t update(std::size_t column, const std::function<bool(const Value&)>& match,
                     const std::vector<Assignment>& values);
  // Hands every row, as this write holds it, to `change` with the values of all its columns
  // in stored order, and writes into the row what `change` returns (nothing when empty), in
  // one pass over the table; returns how many rows were written.
  std::size_t updateEach(
      const std::function<std::vector<Assignment>(const std::vector<Value>&)>& change);

 private:
  friend class DatabaseWrite;
  friend class SnapshotRecordset;
  struct State;
  explicit TableWrite(std::unique_ptr<State> state);
  template <class F>
  auto guarded(F&& f) -> decltype(f());
  void finish();

  // A posted row: its slot (page << 8 | slot) and every column as stored.
  struct Posted {
    std::uint32_t locator = 0;
    std::vector<Value> values;
  };
  // Appends one row; returns it as stored.
  Posted appendRow(const std::vector<Assignment>& values);
  // Writes `values` into the row at `locator` if the columns in `expected` still hold
  // those values (else Error Changed, nothing written); returns it as stored.
  Posted updateRow(std::uint32_t locator, const std::vector<Assignment>& expected,
                   const std::vector<Assignment>& values);

  std::unique_ptr<State> state_;
};

}  // namespace mdb
