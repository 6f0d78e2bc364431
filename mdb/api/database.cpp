#include "mdb/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "mdb/api/snapshot_recordset.h"
#include "mdb/catalog/database_impl.h"
#include "mdb/catalog/jet_lock_file.h"
#include "mdb/check/check.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/read/scan.h"
#include "mdb/read/sql.h"
#include "mdb/recordset.h"
#include "mdb/txn/transaction.h"
#include "mdb/write/create.h"

namespace mdb {

static_assert(std::chrono::duration_cast<std::chrono::nanoseconds>(kSettleTime).count() ==
              kStampSlackNs);

// ---- Database ----

namespace {

// While the engine reads a table, writers using the same lock (other instances of this
// engine) wait, so a row being moved or a page being rewritten is never half seen, and a
// write that was cut off is undone first (txn/transaction.h); the table's pages are then
// read ahead.
struct ReadGuard : txn::Reading {
  explicit ReadGuard(DatabaseImpl& db) : txn::Reading(db.pager()) {}
};

}  // namespace

std::shared_ptr<Database> Database::open(const std::string& path) {
  auto impl = std::make_unique<DatabaseImpl>(path);
  // Reading the catalog once proves the file is sound enough to use. Nothing read here is
  // kept, so it is first read without the lock, which on a share saves the lock, its
  // release and the look for a journal; a catalog that a writer (or a write cut off) left
  // half changed fails that reading, and is read again as every table is, under the lock.
  try {
    impl->userTablesAsOpened();
  } catch (const std::exception&) {
    ReadGuard guard(*impl);
    guarded(*impl, [&] { return impl->userTables(); });
  }
  std::shared_ptr<Database> db(new Database(std::move(impl)));
  return db;
}

Database::Database(std::unique_ptr<DatabaseImpl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

const std::string& Database::path() const {
  return impl_->file().path();
}
Format Database::format() const {
  return impl_->format();
}
bool Database::readOnly() const {
  return impl_->file().readOnly();
}

std::vector<std::string> Database::tableNames() const {
  ReadGuard guard(*impl_);
  return guarded(*impl_, [&] {
    std::vector<std::string> names;
    for (auto& e : impl_->userTables()) names.push_back(e.name);
    return names;
  });
}

TableDef Database::table(std::string_view name) const {
  ReadGuard guard(*impl_);
  return guarded(*impl_, [&] { return impl_->loadTable(name)->def; });
}

std::unique_ptr<Recordset> Database::openTable(std::string_view name) {
  return guarded(*impl_, [&]() -> std::unique_ptr<Recordset> {
    ReadGuard guard(*impl_);
    auto table = impl_->loadTable(name);
    std::weak_ptr<const TableCopy>& last = tableCopies_[table->def.definitionPage];
    auto copy = copyTable(*impl_, *table, last.lock());
    guard.finish();
    last = copy;
    auto rows = std::make_unique<Snapshot>(*impl_, table, std::move(copy));
    return std::make_unique<SnapshotRecordset>(shared_from_this(), std::move(rows));
  });
}

void Database::readTable(std::string_view name, TableSink& sink, Pace pace) {
  if (pace == Pace::MayWait) {
    const auto rs = openTable(name);
    sink.start(rs->table());
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
      rs->readRow(sink);
      sink.endRow();
    }
    return;
  }
  guarded(*impl_, [&] {
    ReadGuard guard(*impl_);
    const auto table = impl_->loadTable(name);
    sink.start(table->def);
    readRows(*impl_, *table, sink);
    guard.finish();
  });
}

std::unique_ptr<Recordset> Database::openQuery(std::string_view commandText) {
  return openTable(parseSelectAll(commandText));
}

std::unique_ptr<DatabaseWrite> Database::write(const std::string& path) {
  return std::unique_ptr<DatabaseWrite>(new DatabaseWrite(path));
}

void Database::create(const std::string& path, const std::vector<NewTable>& tables,
                      const FillNewDatabase& fill) {
  wr::createDatabase(path, tables, [&](wr::Pages& pages) {
    if (!fill) return;
    DatabaseWrite write(pages);
    fill(write);
    write.finish();
  });
}

std::vector<std::string> Database::check(const std::string& path, std::vector<std::string>* notes) {
  PageFile file(path);
  const txn::CheckTransaction tx(file);
  std::vector<std::string> problems = check::checkFile(file, notes);
  if (!tx.refused().empty()) problems.insert(problems.begin(), tx.refused());
  return problems;
}

JetUsers Database::jetUsers(const std::string& path) {
  const PageFile bank(path);
  return readJetUsers(bank);
}

Pace paceOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Pace::MayWait;
  if (S_ISREG(st.st_mode)) return onLocalFileSystem(fd) ? Pace::Steady : Pace::MayWait;
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
                 null.st_rdev == st.st_rdev
             ? Pace::Steady
             : Pace::MayWait;
}

}  // namespace mdb
