// Single-row writes for the snapshot recordset: each takes the file's write lock, reads
// the table's pages again under it, writes, syncs, and releases the lock.
#include "mdb/write/writer.h"

#include <memory>

#include "mdb/catalog/database_impl.h"
#include "mdb/format/codec.h"
#include "mdb/error.h"
#include "mdb/write/table_writer.h"

namespace mdb {
namespace {

// Position in `now`, the table as read again under the lock, of each column of `then`, the
// table as the caller read it (matched by name: the design may have changed since).
std::vector<std::size_t> columnMap(const StoredTable& then, const StoredTable& now) {
  std::vector<std::size_t> out;
  for (const auto& c : then.def.columns) {
    std::size_t found = now.def.columns.size();
    for (std::size_t i = 0; i < now.def.columns.size(); ++i)
      if (now.def.columns[i].name == c.name) found = i;
    if (found == now.def.columns.size())
      throw Error("Row cannot be located for updating. The table's design has changed.");
    out.push_back(found);
  }
  return out;
}

}  // namespace

WrittenRow updateRow(DatabaseImpl& db, const StoredTable& table, std::uint32_t locator,
                     const std::vector<Value>& snapshotRow,
                     const std::vector<Assignment>& assignments) {
  return guarded(db, [&] {
    wr::WriteTransaction tx(db.file());
    StoredTable t = wr::loadTableAt(tx.pages(), table.def.definitionPage, table.def.name);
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
    RawRow raw = parseRow(t, sr.bytes);
    const Codepage& cp = tx.pages().codepage();
    for (const auto& a : assignments)
      out.values.at(a.column) = wr::columnValue(tx.pages(), t, raw, map[a.column], cp);
    return out;
  });
}

WrittenRow appendRow(DatabaseImpl& db, const StoredTable& table,
                     const std::vector<Assignment>& assignments) {
  return guarded(db, [&] {
    wr::WriteTransaction tx(db.file());
    StoredTable t = wr::loadTableAt(tx.pages(), table.def.definitionPage, table.def.name);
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
    RawRow raw = parseRow(t, sr.bytes);
    const Codepage& cp = tx.pages().codepage();
    for (std::size_t i = 0; i < table.def.columns.size(); ++i)
      out.values.push_back(wr::columnValue(tx.pages(), t, raw, map[i], cp));
    return out;
  });
}

}  // namespace mdb
