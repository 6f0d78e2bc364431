#include "mdb/database.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "mdb/database_impl.h"
#include "mdb/error.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/row.h"
#include "mdb/format/usage_map.h"
#include "mdb/read/scan.h"
#include "mdb/read/sql.h"
#include "mdb/recordset.h"
#include "mdb/snapshot.h"
#include "mdb/file/journal.h"

namespace mdb {
namespace {

// Catalog columns the engine reads.
struct CatalogColumns {
  int id = -1, name = -1, type = -1, flags = -1;
};

int columnIndex(const TableDef& def, std::string_view name) {
  for (std::size_t i = 0; i < def.columns.size(); ++i)
    if (sameName(def.columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

DatabaseImpl::DatabaseImpl(const std::string& path) : file_(path) {
  std::uint8_t head[kHeaderBytes] = {};
  auto unrecognized = [&] { return Error("Unrecognized database format '" + file_.path() + "'."); };
  if (file_.sizeBytes() < kHeaderBytes) throw unrecognized();
  file_.readAt(0, head);
  switch (readHeader(head, header_)) {
    case HeaderVerdict::Ok:
      break;
    case HeaderVerdict::NotAccess:
    case HeaderVerdict::NewerFormat:
      throw unrecognized();
  }
  if (header_.hasPassword) throw Error("Not a valid password.");
  if (header_.encrypted)
    throw Error("Could not open '" + file_.path() + "': the database is encrypted.");
  file_.setPageSize(layout().pageSize);
  if (file_.pageCount() <= fmt::kCatalogPage) throw unrecognized();
  codepage_ = std::make_unique<Codepage>(header_.format == Format::Jet3 ? header_.codePage : 1252);
}

Error damagedFile(const std::string& path, const std::string& what) {
  return Error("The database file '" + path + "' is damaged: " + what + ".");
}

Error DatabaseImpl::damaged(const std::string& what) const {
  return damagedFile(file_.path(), what);
}

void DatabaseImpl::readPage(std::uint32_t number, std::span<std::uint8_t> out) const {
  if (!hasPage(number)) throw Corrupt("a page number lies past the end of the file");
  file_.readPage(number, out);
}

PageReader DatabaseImpl::pageReader() const {
  return [this](std::uint32_t page, std::span<std::uint8_t> out) { readPage(page, out); };
}

std::vector<std::uint32_t> DatabaseImpl::tablePages(const StoredTable& table) const {
  std::vector<std::uint8_t> buf(layout().pageSize);
  ByteView map;
  std::uint32_t ptr = table.usedPagesPointer;
  if (!rowAt(*this, ptr, buf, map)) throw Corrupt("a table's page map is missing");
  // The map row must outlive further page reads.
  std::vector<std::uint8_t> copy(map.data(), map.data() + map.size());
  return decodeUsageMap(ByteView(copy), pageReader(), pageCount(), layout().pageSize);
}

std::vector<CatalogEntry> DatabaseImpl::userTables() const {
  std::vector<CatalogEntry> out;
  StoredTable cat =
      readTableDef(pageReader(), fmt::kCatalogPage, pageCount(), layout(), codepage());
  CatalogColumns cc{columnIndex(cat.def, "Id"), columnIndex(cat.def, "Name"),
                    columnIndex(cat.def, "Type"), columnIndex(cat.def, "Flags")};
  if (cc.id < 0 || cc.name < 0 || cc.type < 0 || cc.flags < 0)
    throw Corrupt("the catalog lacks its columns");
  LongValueReader longValues(pageReader(), pageCount(), layout());
  DecodeContext ctx{format(), codepage(), longValues, {}};
  const RowSplitter splitter(cat, layout());
  std::vector<Field> fields;
  auto get = [&](int c) {
    auto i = static_cast<std::size_t>(c);
    return decodeField(ctx, cat.def.columns[i], cat.places[i], fields[i]);
  };
  scanRows(*this, cat, [&](std::uint32_t, ByteView row) {
    splitter.split(row, fields);
    Value type = get(cc.type), flags = get(cc.flags), id = get(cc.id), name = get(cc.name);
    const std::int64_t* t = type.as<std::int64_t>();
    const std::int64_t* f = flags.as<std::int64_t>();
    const std::int64_t* i = id.as<std::int64_t>();
    const std::string* n = name.as<std::string>();
    if (!t || !i || !n || *t != fmt::kObjectTable) return;
    auto fl = static_cast<std::uint32_t>(f ? *f : 0);
    if (fl & fmt::kObjectSystemFlags) return;
    out.push_back(
        {*n, static_cast<std::uint32_t>(*i) & 0x00FFFFFF, static_cast<std::int32_t>(*t), fl});
  });
  return out;
}

CatalogEntry DatabaseImpl::findTable(std::string_view name) const {
  for (CatalogEntry& e : userTables())
    if (sameName(e.name, name)) return e;
  throw Error("Could not find the input table or query '" + std::string(name) +
              "'. Make sure it exists and that its name is spelled correctly.");
}

std::shared_ptr<const StoredTable> DatabaseImpl::loadTable(std::string_view name) const {
  CatalogEntry e = findTable(name);
  auto t = std::make_shared<StoredTable>(
      readTableDef(pageReader(), e.definitionPage, pageCount(), layout(), codepage()));
  t->def.name = e.name;
  return t;
}

// ---- Database ----

namespace {

// While the engine reads a table, writers using the same lock (other instances of this
// engine) wait, so a row being moved or a page being rewritten is never half seen, and a
// write that was cut off is undone first. A file that could only be opened for reading
// cannot be locked or repaired and is read as it is.
class ReadGuard {
 public:
  explicit ReadGuard(DatabaseImpl& db) {
    if (db.file().readOnly()) return;
    try {
      lock_.emplace(db.file(), std::chrono::seconds(5));
    } catch (const Error& e) {
      // Held by a writer all along: say so. A file system without locks is read unlocked,
      // as a read-only file is.
      if (std::string_view(e.what()).find("currently locked") != std::string_view::npos)
        throw Error("Could not read '" + db.file().path() +
                    "'; it is being written by another user.");
      return;
    }
    // A write cut off part way left its journal: put the file back before reading it.
    recoverJournal(db.file());
  }

 private:
  std::optional<PageFile::WriteLock> lock_;
};

}  // namespace

std::shared_ptr<Database> Database::open(const std::string& path) {
  auto impl = std::make_unique<DatabaseImpl>(path);
  // Reading the catalog once proves the file is sound enough to use.
  {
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
    std::weak_ptr<const TableCopy>& last = impl_->tableCopies[table->def.definitionPage];
    auto copy = copyTable(*impl_, *table, last.lock());
    last = copy;
    auto rows = std::make_unique<Snapshot>(*impl_, table, std::move(copy));
    return std::make_unique<SnapshotRecordset>(shared_from_this(), std::move(rows));
  });
}

void Database::readTable(std::string_view name, TableSink& sink) {
  guarded(*impl_, [&] {
    ReadGuard guard(*impl_);
    const auto table = impl_->loadTable(name);
    sink.start(table->def);
    readRows(*impl_, *table, sink);
  });
}

std::unique_ptr<Recordset> Database::openQuery(std::string_view commandText) {
  return openTable(parseSelectAll(commandText));
}

void Recordset::readRow(RowSink& sink) const {
  const std::vector<Column>& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Value v = value(i);
    const std::string* text = v.as<std::string>();
    if (v.isNull())
      sink.null(i);
    else if (text && (cols[i].kind == Kind::Text || cols[i].kind == Kind::Memo))
      sink.text(i, *text);
    else
      sink.value(i, v);
  }
}

int Recordset::findColumn(std::string_view name) const {
  const auto& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (sameName(cols[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace mdb
