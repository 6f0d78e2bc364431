/*
 * Builds, for a table's complex columns, maps from a row's key to the joined text of its values.
 * MSysComplexColumns is read once into a map; each complex column's id is looked up there, and the
 * two tables it names are loaded, one for its rows, the other only for its column names. Rows are
 * read through a RowDecoder made without complex values, so this reading does not call for itself.
 * RowDecoder::complex later looks keys up in the result.
 */
#include "mdb/read/complex.h"

#include <algorithm>

#include "mdb/catalog/database_impl.h"
#include "mdb/names.h"
#include "mdb/read/row_decoder.h"
#include "mdb/read/scan.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// One vector serves all rows: decode hands over every column, nulls included, so nothing carries
// over from the row before, but `f` must copy what it keeps beyond its call.
template <class F>
void forEachRow(const DatabaseImpl& db, const StoredTable& table, F&& f) {
  RowDecoder decoder(table, db.format(), db.layout(), db.codepage(), db.pageReader(),
                     db.pageCount());
  std::vector<Value> values(table.def.columns.size());
  ValuesSink row(values);
  scanRows(db, table, [&](std::uint32_t, ByteView bytes) {
    decoder.decode(bytes, row);
    f(values);
  });
}

std::int64_t number(const Value& v) {
  const std::int64_t* n = v.as<std::int64_t>();
  if (!n) throw Corrupt(tr_("MSysComplexColumns lacks a key"));
  return *n;
}

StoredTable tableAt(const DatabaseImpl& db, std::int64_t objectId) {
  // Only the low 24 bits of the id are passed on: 0x01000005 and 5 load the same table.
  return loadTable(db.source(),
                   {"", static_cast<std::uint32_t>(objectId) & 0x00FFFFFF, fmt::kObjectTable, 0});
}

struct ComplexColumn {
  std::int64_t flatTable = 0, typeTable = 0;
};

}  // namespace

std::shared_ptr<const ComplexValues> readComplexValues(const DatabaseImpl& db,
                                                       const StoredTable& table) {
  const auto& columns = table.def.columns;
  if (std::none_of(columns.begin(), columns.end(),
                   [](const Column& c) { return c.kind == Kind::Complex; }))
    return nullptr;

  // MSysComplexColumns: ComplexID -> the hidden table (FlatTableID) and the template its
  // value columns come from (ComplexTypeObjectID).
  const PageSource source = db.source();
  const StoredTable registry =
      loadTable(source, findTable(readCatalog(source, true), "MSysComplexColumns"));
  const int id = columnNamed(registry, "ComplexID"), flat = columnNamed(registry, "FlatTableID"),
            type = columnNamed(registry, "ComplexTypeObjectID");
  if (id < 0 || flat < 0 || type < 0) throw Corrupt(tr_("MSysComplexColumns lacks its columns"));
  std::unordered_map<std::int64_t, ComplexColumn> registered;
  forEachRow(db, registry, [&](const std::vector<Value>& v) {
    // A ComplexID met twice keeps the later row.
    registered[number(v[static_cast<std::size_t>(id)])] = {
        number(v[static_cast<std::size_t>(flat)]), number(v[static_cast<std::size_t>(type)])};
  });

  auto out = std::make_shared<ComplexValues>();
  out->columns.resize(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].kind != Kind::Complex) continue;
    auto found = registered.find(table.places[c].complexId);
    if (found == registered.end()) throw Corrupt(tr_("a complex column is not registered"));
    const StoredTable values = tableAt(db, found->second.flatTable);
    const StoredTable pattern = tableAt(db, found->second.typeTable);
    // The hidden table holds the template's columns, its own auto-number, and a Long that
    // names the row of `table` (the key that row holds). An attachment is shown by its
    // file name; any other field by its first value column.
    int shown = columnNamed(values, "FileName");
    // FileName counts only when the template has FileData too; otherwise a field that merely has a
    // column of that name falls back to its first value column.
    if (shown < 0 || columnNamed(pattern, "FileData") < 0) shown = -1;
    int key = -1;
    for (std::size_t i = 0; i < values.def.columns.size(); ++i) {
      const Column& v = values.def.columns[i];
      // The first template column wins for `shown`, the last fitting Long for `key`: with a
      // template column, an auto-number and a plain Long, in that order, shown is 0 and key 2.
      if (columnNamed(pattern, v.name) >= 0) {
        if (shown < 0) shown = static_cast<int>(i);
      } else if (!v.autoNumber && v.kind == Kind::Long) {
        key = static_cast<int>(i);
      }
    }
    if (shown < 0 || key < 0) throw Corrupt(tr_("a complex column's table lacks its columns"));
    auto& texts = out->columns[c];
    forEachRow(db, values, [&](const std::vector<Value>& v) {
      const std::int64_t* k = v[static_cast<std::size_t>(key)].as<std::int64_t>();
      const Value& value = v[static_cast<std::size_t>(shown)];
      if (!k || value.isNull()) return;
      // Two rows with key 7 holding a.doc and b.doc give "a.doc; b.doc". A key with no value but
      // nulls gets no entry, so find returns null for it.
      std::string& text = texts[static_cast<std::uint32_t>(*k)];
      if (!text.empty()) text += "; ";
      value.appendText(text);
    });
  }
  return out;
}

}  // namespace mdb
