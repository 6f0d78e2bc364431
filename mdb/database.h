#pragma once
// The engine's front door: an Access database file (Jet 3, Jet 4, or ACE: Access
// 2007-2019, whose rows it changes but in which it makes no table). Everything a program
// does with a bank goes through here: reading tables, posting a row, writing many rows in
// one go, making a new bank, checking one, and asking who else has it open.
//
// The file is opened in a shared mode: other programs may hold it open for reading and
// writing at the same time. Nothing is locked while a Database is open; reads and writes
// take a short byte-range lock of their own. Failures are Error (error.h), with a kind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mdb/jet_users.h"
#include "mdb/rows.h"
#include "mdb/schema.h"

namespace mdb {

class Recordset;
class DatabaseWrite;
class DatabaseImpl;
struct TableCopy;

// How long the rows of a whole-table read may take to be taken in, which decides how the
// engine holds up other writers meanwhile.
enum class Pace {
  // The sink never waits on anything (memory, a file on a disk of this machine): rows are
  // decoded straight from the pages while writers wait, from the first row to the last.
  Steady,
  // The sink may wait (a pipe, a terminal, a file across the network): the table's pages
  // are copied under a short lock and the rows handed on from the copy, so writers never
  // wait on the sink.
  MayWait,
};

// The pace of writing to the open descriptor `fd`: Steady for a file on a disk of this
// machine or /dev/null, MayWait for anything else.
Pace paceOf(int fd);

// Fills a new database before it gets its name (the rows of an import), in the write that
// makes it.
using FillNewDatabase = std::function<void(DatabaseWrite&)>;

// A file's times on a share are coarse: an opening can tell that a bank is unchanged since
// the opening before only once its last write is at least this old.
inline constexpr std::chrono::seconds kSettleTime{3};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens `path` (relative to the current directory) for reading and writing, or for
  // reading only when the file cannot be written. Throws Error: NotFound when the file is
  // missing, Refused when it is not an Access file, of a format newer than ACE's,
  // password-protected or encrypted, Damaged, Io.
  static std::shared_ptr<Database> open(const std::string& path);

  // Writes a new Jet 4 database holding `tables` at `path`, filled by `fill` if given. The
  // file appears whole, rows included, or not at all. Throws Error: Exists when `path`
  // exists, HeldByJet when a Jet program holds a lock file at its lock file's name, Other
  // for an invalid table description, Io or DiskFull; or as `fill` throws.
  static void create(const std::string& path, const std::vector<NewTable>& tables,
                     const FillNewDatabase& fill = {});

  // The consistency check behind `examdb check`: page maps, row counts, and every index
  // searched from its root, after putting back a write that was cut off, under the write
  // lock where the file can be written (waiting up to 5 s). Works on a file too damaged to
  // open. Returns a plain description of every problem (what can mislead a reader or a
  // writer); empty when the file is consistent. Untidiness that misleads neither, as Access
  // and other writers leave it, goes to `notes` where given. A whole journal found while a
  // Jet program holds the bank is not put back: Error (HeldByJet).
  static std::vector<std::string> check(const std::string& path,
                                        std::vector<std::string>* notes = nullptr);

  // Who has the bank at `path` open through Jet, as its lock file says (jet_users.h).
  static JetUsers jetUsers(const std::string& path);

  // Begins a write of many rows into the bank at `path` (an import, an update of every row
  // that matches): the write lock is held and the journal claimed until the write is
  // committed or dropped, and every change lands together at commit() or none does
  // (database_write.h). Throws Error: NotFound, Refused, ReadOnly, Locked (after waiting
  // up to 5 s, longer on a share), HeldByJet.
  static std::unique_ptr<DatabaseWrite> write(const std::string& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const;  // absolute
  Format format() const;
  bool readOnly() const;  // true when the file could only be opened for reading

  // User tables in catalog order; system tables are left out.
  std::vector<std::string> tableNames() const;
  // The definition of a user table, found without regard to case. Throws Error NotFound
  // ("Could not find the input table or query 'x'. Make sure it exists and that its name
  // is spelled correctly.") when there is none.
  TableDef table(std::string_view name) const;

  // A static snapshot of every row of the table, in page order. Its update and append post
  // one row each, in a write of their own.
  std::unique_ptr<Recordset> openTable(std::string_view name);
  // Every row of the table, in the order openTable gives them, handed to `sink` as it goes:
  // nothing is kept. The rows are as one moment left them; `pace` says how long the sink
  // may take (see Pace). Throws Error as openTable does; a damaged row ends the reading
  // when it is reached, after the rows before it were handed on.
  void readTable(std::string_view name, TableSink& sink, Pace pace = Pace::Steady);
  // The same as openTable for "select * from <name>"; any other command text throws a
  // syntax Error.
  std::unique_ptr<Recordset> openQuery(std::string_view commandText);

 private:
  friend class SnapshotRecordset;
  explicit Database(std::unique_ptr<DatabaseImpl> impl);
  std::unique_ptr<DatabaseImpl> impl_;
  // The last copy of each table's pages (by definition page) that a snapshot still holds:
  // a later snapshot that finds the same bytes shares it.
  std::unordered_map<std::uint32_t, std::weak_ptr<const TableCopy>> tableCopies_;
};

}  // namespace mdb
