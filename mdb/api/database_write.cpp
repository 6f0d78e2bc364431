// The one way into a write: a transaction (write/pages.h) and a table writer for each
// table it changes (write/table_writer.h), for many rows, for a new bank's rows, and for
// one posted row alike.
#include "mdb/database_write.h"

#include "mdb/catalog/database_impl.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/format/codec.h"
#include "mdb/names.h"
#include "mdb/write/create.h"
#include "mdb/write/pages.h"
#include "mdb/write/table.h"
#include "mdb/write/table_writer.h"

namespace mdb {

// A damaged structure found while writing names the file, as reading does.
template <class F>
auto DatabaseWrite::guarded(F&& f) -> decltype(f()) {
  // The path comes from pages_, so this works alike for a write that owns its transaction and for
  // one that was lent its pages.
  return guardedFile(pages_.file().path(), std::forward<F>(f));
}

namespace {

// The constructors cannot use guarded() here, because it reads the path from pages_, which is not
// bound until the transaction exists. The path is taken from the pager or the file instead, so an
// error while the transaction starts goes through the same wrapper.
std::unique_ptr<wr::WriteTransaction> begin(Pager& pager, const std::vector<std::uint32_t>& ahead) {
  return guardedFile(pager.file().path(), [&] {
    return std::make_unique<wr::WriteTransaction>(pager, std::chrono::seconds(5), ahead);
  });
}

std::unique_ptr<wr::WriteTransaction> begin(PageFile& file) {
  return guardedFile(file.path(), [&] { return std::make_unique<wr::WriteTransaction>(file); });
}

}  // namespace

// Here tx_ must be ready before pages_, which is taken from it. Members are initialised in the
// order the class declares them, whatever the order of this list, so that declaration order
// matters.
DatabaseWrite::DatabaseWrite(DatabaseImpl& db, std::uint32_t table,
                             std::vector<std::uint32_t> ahead)
    : db_(&db),
      learnFor_(table),
      tx_(begin(db.pager(), db.pager().aheadFor(table, std::move(ahead)))),
      pages_(tx_->pages()) {}

// The write keeps its own PageFile in owned_, and the transaction is begun on it: owned_ has to be
// declared before tx_, and tx_ before pages_.
DatabaseWrite::DatabaseWrite(const std::string& path)
    : owned_(std::make_unique<PageFile>(path)), tx_(begin(*owned_)), pages_(tx_->pages()) {}

// With borrowed pages tx_ stays empty: the caller ends with finish(), as Database::create does,
// and commit() throws.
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
  // Set before the table is added, so it also holds if addTable throws part way. It makes commit()
  // hand the transaction an empty row check.
  tablesAdded_ = true;
  guarded([&] { wr::addTable(pages_, table); });
}

// `writer` is built from the member `table`, not from the parameter, which has been moved from by
// then; `table` must therefore stay declared above `writer`.
struct TableWrite::State {
  State(wr::Pages& p, StoredTable t) : pages(p), table(std::move(t)), writer(p, table) {}
  wr::Pages& pages;
  StoredTable table;
  wr::TableWriter writer;
};

// A second request for the same table returns the writer made the first time. The reference stays
// good while more tables are added, because tables_ holds pointers and only those move when it
// grows.
TableWrite& DatabaseWrite::table(std::string_view name) {
  return guarded([&]() -> TableWrite& {
    for (auto& t : tables_)
      if (sameName(t->def().name, name)) return *t;
    auto state = std::make_unique<TableWrite::State>(pages_, wr::tableInWrite(pages_, name));
    tables_.push_back(std::unique_ptr<TableWrite>(new TableWrite(std::move(state))));
    return *tables_.back();
  });
}

// Looks for an open writer by definition page alone; `name` is not compared here but passed on to
// tableInWriteAt.
TableWrite& DatabaseWrite::tableAt(std::uint32_t definitionPage, const std::string& name) {
  return guarded([&]() -> TableWrite& {
    for (auto& t : tables_)
      if (t->def().definitionPage == definitionPage) return *t;
    auto state = std::make_unique<TableWrite::State>(
        pages_, wr::tableInWriteAt(pages_, definitionPage, name));
    tables_.push_back(std::unique_ptr<TableWrite>(new TableWrite(std::move(state))));
    return *tables_.back();
  });
}

// Finishes the writers in the order their tables were first asked for.
void DatabaseWrite::finish() {
  guarded([&] {
    for (auto& t : tables_) t->finish();
  });
}

void DatabaseWrite::commit() {
  if (!tx_) throw Error("Internal error: this write is committed by the engine.");
  // Has to precede the commit, so that whatever the writers do on finishing is part of what tx_
  // commits.
  finish();
  // A write in doubt counts as saved where its rows are found again as written; a new
  // table has no rows to look for, and only its pages tell.
  wr::WriteTransaction::RowsCheck rowsHold;
  if (!tablesAdded_)
    rowsHold = [this](wr::Pages& written, wr::Pages& now) {
      // One table whose rows do not hold decides the answer for the whole write.
      for (const auto& t : tables_)
        if (!wr::rowsHold(written, now, t->state_->table, t->state_->writer.rowsWritten()))
          return false;
      return true;
    };
  guarded([&] { tx_->commit(rowsHold); });
  // Reached only when the commit did not throw, so a failed write records nothing. The pages are
  // filed under the same table number that the constructor gives to aheadFor.
  if (db_) db_->pager().learn(learnFor_, pages_.pagesRead());
}

TableWrite::TableWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here, below the definition of State, because unique_ptr can delete only a complete
// type.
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

template <class F>
auto TableWrite::guarded(F&& f) -> decltype(f()) {
  return guardedFile(state_->pages.file().path(), std::forward<F>(f));
}

void TableWrite::append(const std::vector<Assignment>& values, GivenAutoNumbers given) {
  guarded(
      [&] { state_->writer.append(assigned(values), nullptr, given == GivenAutoNumbers::Kept); });
}

// Returns how many rows matched, including rows that already held the assigned values.
std::size_t TableWrite::update(std::size_t column, const std::function<bool(const Value&)>& match,
                               const std::vector<Assignment>& values) {
  return guarded([&] {
    State& s = *state_;
    const std::vector<wr::Assigned> changes = assigned(values);
    std::size_t count = 0;
    for (const wr::StoredRow& r : wr::rowsInWrite(s.pages, s.table)) {
      const RawRow raw = parseRow(s.table, r.bytes);
      if (!match(wr::columnValue(s.pages, s.table, raw, column, s.pages.codepage()))) continue;
      s.writer.update(r.at, {}, changes);
      ++count;
    }
    return count;
  });
}

// `change` gets the values of all columns in column order; an empty answer leaves the row alone
// and uncounted. The vector it sees is refilled for the next row, so it must not keep a reference
// to it.
std::size_t TableWrite::updateEach(
    const std::function<std::vector<Assignment>(const std::vector<Value>&)>& change) {
  return guarded([&] {
    State& s = *state_;
    std::size_t count = 0;
    std::vector<Value> values;
    for (const wr::StoredRow& r : wr::rowsInWrite(s.pages, s.table)) {
      const RawRow raw = parseRow(s.table, r.bytes);
      values.clear();
      for (std::size_t c = 0; c < s.table.def.columns.size(); ++c)
        values.push_back(wr::columnValue(s.pages, s.table, raw, c, s.pages.codepage()));
      const std::vector<Assignment> changes = change(values);
      if (changes.empty()) continue;
      s.writer.update(r.at, {}, assigned(changes));
      ++count;
    }
    return count;
  });
}

// The writer fills in the row's values as posted, and pointer() turns its place into the locator
// that updateRow later takes apart with fromPointer().
TableWrite::Posted TableWrite::appendRow(const std::vector<Assignment>& values) {
  return guarded([&] {
    Posted out;
    out.locator = pointer(state_->writer.append(assigned(values), &out.values));
    return out;
  });
}

TableWrite::Posted TableWrite::updateRow(std::uint32_t locator,
                                         const std::vector<Assignment>& expected,
                                         const std::vector<Assignment>& values) {
  return guarded([&] {
    // The caller gets back the locator it gave; only the values come from the writer.
    Posted out{locator, {}};
    state_->writer.update(fromPointer(locator), assigned(expected), assigned(values), &out.values);
    return out;
  });
}

// Not wrapped in guarded(), since DatabaseWrite::finish() already calls it inside its own.
void TableWrite::finish() {
  state_->writer.finish();
}

}  // namespace mdb
