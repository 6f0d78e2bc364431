#include "mdb/database_write.h"

#include <chrono>
#include <optional>

#include "mdb/format/bytes.h"
#include "mdb/catalog/database_impl.h"
#include "mdb/check/check.h"
#include "mdb/format/codec.h"
#include "mdb/create.h"
#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/write/create.h"
#include "mdb/write/table.h"
#include "mdb/write/table_writer.h"

namespace mdb {

// A damaged structure found while writing names the file, as reading does.
template <class F>
auto DatabaseWrite::guarded(F&& f) -> decltype(f()) {
  return guardedFile(pages_.file().path(), std::forward<F>(f));
}

DatabaseWrite::DatabaseWrite(PageFile& file)
    : tx_(std::make_unique<wr::WriteTransaction>(file)), pages_(tx_->pages()) {}

DatabaseWrite::DatabaseWrite(wr::Pages& pages) : pages_(pages) {}

DatabaseWrite::~DatabaseWrite() = default;

std::vector<std::string> DatabaseWrite::tableNames() {
  return guarded([&] {
    std::vector<std::string> names;
    for (const CatalogEntry& e : wr::listTables(pages_)) names.push_back(e.name);
    return names;
  });
}

void DatabaseWrite::addTable(const NewTable& table) {
  guarded([&] { wr::addTable(pages_, table); });
}

TableWrite& DatabaseWrite::table(std::string_view name) {
  return guarded([&]() -> TableWrite& {
    for (auto& t : tables_)
      if (sameName(t->def().name, name)) return *t;
    tables_.push_back(std::unique_ptr<TableWrite>(new TableWrite(pages_, name)));
    return *tables_.back();
  });
}

void DatabaseWrite::finish() {
  guarded([&] {
    for (auto& t : tables_) t->finish();
  });
}

void DatabaseWrite::commit() {
  if (!tx_) throw Error("Internal error: this write is committed by the engine.");
  finish();
  tx_->commit();
}

struct TableWrite::State {
  State(wr::Pages& p, std::string_view name)
      : pages(p), table(wr::loadTable(p, name)), writer(p, table) {}
  wr::Pages& pages;
  StoredTable table;
  wr::TableWriter writer;
};

TableWrite::TableWrite(wr::Pages& pages, std::string_view name)
    : state_(std::make_unique<State>(pages, name)) {}

TableWrite::~TableWrite() = default;

const TableDef& TableWrite::def() const {
  return state_->table.def;
}

int TableWrite::findColumn(std::string_view name) const {
  return columnNamed(state_->table, name);
}

namespace {

std::vector<wr::Assigned> assigned(const std::vector<Assignment>& values) {
  std::vector<wr::Assigned> out;
  for (const Assignment& a : values) out.push_back({a.column, a.value});
  return out;
}

}  // namespace

void TableWrite::append(const std::vector<Assignment>& values) {
  guardedFile(state_->pages.file().path(), [&] { state_->writer.append(assigned(values)); });
}

std::size_t TableWrite::update(std::size_t column, const std::function<bool(const Value&)>& match,
                               const std::vector<Assignment>& values) {
  return guardedFile(state_->pages.file().path(), [&] {
    State& s = *state_;
    const std::vector<wr::Assigned> changes = assigned(values);
    std::size_t count = 0;
    for (const wr::StoredRow& r : wr::scanRows(s.pages, s.table)) {
      const RawRow raw = parseRow(s.table, r.bytes);
      if (!match(wr::columnValue(s.pages, s.table, raw, column, s.pages.codepage()))) continue;
      s.writer.update(r.at, {}, changes);
      ++count;
    }
    return count;
  });
}

void TableWrite::finish() {
  state_->writer.finish();
}

void createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                    const FillNewDatabase& fill) {
  wr::createDatabase(path, tables, [&](wr::Pages& pages) {
    if (!fill) return;
    DatabaseWrite write(pages);
    fill(write);
    write.finish();
  });
}

std::vector<std::string> checkDatabase(PageFile& file) {
  std::optional<PageFile::WriteLock> lock;
  if (!file.readOnly()) {
    lock.emplace(file, std::chrono::seconds(5));
    recoverJournal(file);
  }
  return wr::checkFile(file);
}

}  // namespace mdb
