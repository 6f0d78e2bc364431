/*
 * Picks where tables come from: a target that reads as a connection string or URI goes to the
 * server, and any other is opened as a bank's file. The bank's side is a thin adapter that answers
 * reads from one shared database and starts writes by that database's path.
 */
#include "pgsource/source.h"

#include "mdb/database_write.h"
#include "mdb/sql.h"
#include "pgsource/settings.h"

namespace pgsource {
namespace {

class BankSource : public Source {
 public:
  explicit BankSource(std::shared_ptr<mdb::Database> db) : db_(std::move(db)) {}
  std::vector<std::string> tableNames() override { return db_->tableNames(); }
  mdb::TableDef table(std::string_view name) override { return db_->table(name); }
  std::unique_ptr<mdb::Recordset> openTable(std::string_view name) override {
    return db_->openTable(name);
  }
  void readTable(std::string_view name, mdb::TableSink& sink, mdb::Pace pace) override {
    db_->readTable(name, sink, pace);
  }
  std::unique_ptr<Write> write() override {
    // Opened from the file's path rather than through db_, so each call begins a write of its own.
    return bankWrite(mdb::Database::write(db_->path()), db_->path());
  }
  mdb::Database* bank() override { return db_.get(); }

 private:
  std::shared_ptr<mdb::Database> db_;
};

}  // namespace

std::unique_ptr<mdb::Recordset> Source::openQuery(std::string_view commandText) {
  return openTable(mdb::parseSelectAll(commandText));
}

std::shared_ptr<Source> bankSource(std::shared_ptr<mdb::Database> db) {
  return std::make_shared<BankSource>(std::move(db));
}

std::shared_ptr<Source> openSource(const std::string& target, Bounds bounds) {
  if (namesServer(target)) return serverSource(target, bounds);
  return bankSource(mdb::Database::open(target));
}

}  // namespace pgsource
