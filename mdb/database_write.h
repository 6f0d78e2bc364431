#pragma once
// Changes to a database made in one write, for tools that change many rows at once (an
// import, an update of every row that matches): the write lock is held and the journal
// claimed from the start, and every change lands together at commit() or none does.
// Errors are Error with a plain description; a damaged file names the file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

namespace wr {
class Pages;
class WriteTransaction;
}  // namespace wr

class TableWrite;

class DatabaseWrite {
 public:
  // Takes `file`'s write lock, waiting up to 5 s (longer on a share: page_file.h), and
  // claims the journal, putting back a write that was cut off. Throws Error for a file
  // that cannot be written or that a Jet program holds open.
  explicit DatabaseWrite(PageFile& file);
  // Within a write begun by the engine (a new database's own). REQUIRES: `pages` outlives
  // this, and its owner commits.
  explicit DatabaseWrite(wr::Pages& pages);
  ~DatabaseWrite();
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

  // Writes every change and flushes it; the journal goes last. REQUIRES: constructed from a
  // PageFile.
  void commit();
  // Row counts, auto-numbers and index statistics of the tables changed, into the pages.
  void finish();

 private:
  template <class F>
  auto guarded(F&& f) -> decltype(f());

  std::unique_ptr<wr::WriteTransaction> tx_;
  wr::Pages& pages_;
  std::vector<std::unique_ptr<TableWrite>> tables_;
};

// Rows of one table within a DatabaseWrite.
class TableWrite {
 public:
  ~TableWrite();
  const TableDef& def() const;  // columns in stored order; the catalog's spelling of the name
  // The position of the column named `name` (names.h), or -1.
  int findColumn(std::string_view name) const;

  // Appends a row holding `values`; auto-numbers take their next values, other columns
  // not given are null. Throws Error for a value that does not fit its column, and changes
  // nothing then.
  void append(const std::vector<Assignment>& values);
  // Writes `values` into every row whose column `column` holds a value for which `match`
  // holds; returns how many. REQUIRES: column < def().columns.size()
  std::size_t update(std::size_t column, const std::function<bool(const Value&)>& match,
                     const std::vector<Assignment>& values);

 private:
  friend class DatabaseWrite;
  struct State;
  TableWrite(wr::Pages& pages, std::string_view name);
  void finish();
  std::unique_ptr<State> state_;
};

// The consistency check behind `examdb check`: under the write lock (where the file can
// be written, waiting up to 5 s) and after putting back a write that was cut off. Returns a
// plain description of every problem found; empty when the file is consistent.
std::vector<std::string> checkDatabase(PageFile& file);

}  // namespace mdb
