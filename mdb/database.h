#pragma once
// An open Access database file (Jet 3, Jet 4, or ACE: Access 2007-2019, read only).
//
// The file is opened in a shared mode: other programs may hold it open for reading and
// writing at the same time. Nothing is locked while a Database is open; writes take a
// short byte-range lock of their own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/schema.h"

namespace mdb {

class Recordset;
class TableSink;
class DatabaseImpl;

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens `path` (relative to the current directory) for reading and writing, or for
  // reading only when the file cannot be written. Throws Error when the file is missing,
  // unreadable, not an Access file, of a format newer than ACE's, password-protected, or
  // encrypted.
  static std::shared_ptr<Database> open(const std::string& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const;  // absolute
  Format format() const;
  bool readOnly() const;  // true when the file could only be opened for reading

  // User tables in catalog order; system tables are left out.
  std::vector<std::string> tableNames() const;
  // The definition of a user table, found without regard to case. Throws Error
  // ("Could not find the input table or query 'x'. Make sure it exists and that its name
  // is spelled correctly.") when there is none.
  TableDef table(std::string_view name) const;

  // A static snapshot of every row of the table, in page order.
  std::unique_ptr<Recordset> openTable(std::string_view name);
  // Every row of the table, in the order openTable gives them, read straight from the
  // file's pages and handed to `sink` as it goes: nothing is copied or kept. Writers of this
  // engine wait from the first row to the last, so the rows are as one moment left them;
  // use it only with a sink that never waits on anything (output to a file), and a
  // snapshot otherwise. Throws Error as openTable does; a damaged row ends the reading when
  // it is reached, after the rows before it were handed on.
  void readTable(std::string_view name, TableSink& sink);
  // The same for "select * from <name>"; any other command text throws a syntax Error.
  std::unique_ptr<Recordset> openQuery(std::string_view commandText);

  DatabaseImpl& impl() { return *impl_; }  // for the engine's own use

 private:
  explicit Database(std::unique_ptr<DatabaseImpl> impl);
  std::unique_ptr<DatabaseImpl> impl_;
};

}  // namespace mdb
