// Single-row writes for the snapshot recordset: each takes the file's write lock, reads
// the table's pages again under it, writes, syncs, and releases the lock.
#include "mdb/write/writer.h"

#include <memory>

#include "mdb/catalog/database_impl.h"
#include "mdb/codec.h"
#include "mdb/error.h"
#include "mdb/write/table_writer.h"

namespace mdb {
namespace {

// Position in the writer's layout of each column of `table` (matched by name).
std::vector<std::size_t> columnMap(const StoredTable& table, const wr::TableInfo& t) {
  std::vector<std::size_t> out;
  for (const auto& c : table.def.columns) {
    std::size_t found = t.layout.columns.size();
    for (std::size_t i = 0; i < t.layout.columns.size(); ++i)
      if (t.layout.columns[i].name == c.name) found = i;
    if (found == t.layout.columns.size())
      throw Error("Row cannot be located for updating. The table's design has changed.");
    out.push_back(found);
  }
  return out;
}

// The converter for reading back what was written: the database's own, opened once, when
// it is the file's (Jet 4 text needs none); a new one only for a header that differs.
const Codepage& codepageOf(const DatabaseImpl& db, unsigned number,
                           std::unique_ptr<Codepage>& own) {
  if (db.format() == Format::Jet4 || db.codepage().number() == number) return db.codepage();
  own = std::make_unique<Codepage>(number);
  return *own;
}

}  // namespace

WrittenRow updateRow(DatabaseImpl& db, const StoredTable& table, std::uint32_t locator,
                     const std::vector<Value>& snapshotRow,
                     const std::vector<Assignment>& assignments) {
  return guarded(db, [&] {
    wr::WriteTransaction tx(db.file());
    wr::TableInfo t = wr::loadTableAt(tx.pages(), table.def.definitionPage, table.def.name);
    auto map = columnMap(table, t);
    std::vector<wr::Assigned> expected, values;
    for (const auto& a : assignments) {
      expected.push_back({map.at(a.column), snapshotRow.at(a.column)});
      values.push_back({map.at(a.column), a.value});
    }
    wr::TableWriter w(tx.pages(), t);
    w.update(fromPointer(locator), expected, values);
    w.finish();
    tx.commit();
    WrittenRow out{locator, snapshotRow};
    wr::StoredRow sr = wr::readRow(tx.pages(), t, fromPointer(locator));
    wr::RawRow raw = wr::parseRow(t.layout, sr.bytes);
    std::unique_ptr<Codepage> own;
    const Codepage& cp = codepageOf(db, tx.pages().codePage(), own);
    for (const auto& a : assignments)
      out.values.at(a.column) =
          wr::columnValue(tx.pages(), t, raw, t.layout.columns[map[a.column]], cp);
    return out;
  });
}

WrittenRow appendRow(DatabaseImpl& db, const StoredTable& table,
                     const std::vector<Assignment>& assignments) {
  return guarded(db, [&] {
    wr::WriteTransaction tx(db.file());
    wr::TableInfo t = wr::loadTableAt(tx.pages(), table.def.definitionPage, table.def.name);
    auto map = columnMap(table, t);
    std::vector<wr::Assigned> values;
    for (const auto& a : assignments) values.push_back({map.at(a.column), a.value});
    wr::TableWriter w(tx.pages(), t);
    RowPointer at = w.append(values);
    w.finish();
    tx.commit();
    WrittenRow out;
    out.locator = pointer(at);
    wr::StoredRow sr = wr::readRow(tx.pages(), t, at);
    wr::RawRow raw = wr::parseRow(t.layout, sr.bytes);
    std::unique_ptr<Codepage> own;
    const Codepage& cp = codepageOf(db, tx.pages().codePage(), own);
    for (std::size_t i = 0; i < table.def.columns.size(); ++i)
      out.values.push_back(wr::columnValue(tx.pages(), t, raw, t.layout.columns[map[i]], cp));
    return out;
  });
}

}  // namespace mdb
