// The catalog as the writer reads it: table definitions, rows and index entries.

#include "mdb/write/table.h"

#include <algorithm>
#include <limits>
#include <set>

#include "mdb/error.h"
#include "mdb/format/codec.h"
#include "mdb/format/index_key.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/usage_map.h"
#include "mdb/words.h"
#include "mdb/write/maps.h"
#include "mdb/write/page_access.h"

namespace mdb::wr {

// ---- tables ----

PageSource pageSource(Pages& pages) {
  const fmt::Layout& L = geo(pages).layout();
  return {pageReader(pages), pages.pageCount(), &L, pages.format(), &pages.codepage()};
}

std::vector<CatalogEntry> listTables(Pages& pages) {
  return readCatalog(pageSource(pages));
}

StoredTable tableInWriteAt(Pages& pages, std::uint32_t defPage, std::string name) {
  StoredTable t =
      mdb::loadTable(pageSource(pages), {std::move(name), defPage, fmt::kObjectTable, 0});
  t.ace = pages.ace();
  return t;
}

StoredTable tableInWrite(Pages& pages, std::string_view name) {
  const std::vector<CatalogEntry> catalog = listTables(pages);
  const CatalogEntry& e = findTable(catalog, name);
  return tableInWriteAt(pages, e.definitionPage, e.name);
}

std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t ptr) {
  MapRow m = mapRow(pages, ptr);
  if (m.bytes.empty()) return {};
  // No page count limit: pages past the end stay in the list, for check to report.
  return decodeUsageMap(ByteView(m.bytes.data(), m.bytes.size()), pageReader(pages),
                        std::numeric_limits<std::uint32_t>::max(), pages.pageSize());
}

namespace {

[[noreturn]] void notFound() {
  throw Error(
      tr_("Row cannot be located for updating. Some values may have been changed since it was last "
          "read."));
}

// The row a live slot names, its lookup pointer followed.
StoredRow slotRow(Pages& pages, const DataRows& d, RowPointer at) {
  const ByteVec& bytes = d.rows[at.row];
  if (!(d.flags[at.row] & fmt::kRowLookup)) return {at, at, bytes};
  if (bytes.size() < 4) damaged(tr_("a moved row's pointer is cut short"));
  const RowPointer where = fromPointer(get32(bytes, 0));
  return {at, where, rowBytesInWrite(pages, where)};
}

// A sort order as Access names it, for the sentence that refuses its keys.
std::string sortOrderName(std::uint16_t locale, std::uint8_t version) {
  struct Named {
    std::uint16_t locale;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {1028, "Chinese (Taiwan)"}, {1030, "Danish/Norwegian"},   {1038, "Hungarian"},
      {1039, "Icelandic"},        {1041, "Japanese"},           {1042, "Korean"},
      {1045, "Polish"},           {1049, "Cyrillic"},           {1053, "Swedish/Finnish"},
      {1055, "Turkish"},          {2052, "Chinese (PRC)"},      {3076, "Chinese (Hong Kong)"},
      {3082, "Spanish (modern)"}, {4100, "Chinese (Singapore)"}};
  std::string name;
  for (const Named& n : kNames)
    if (n.locale == locale)
      name = std::string("\"") + n.name + "\" (locale " + std::to_string(locale) + ")";
  if (name.empty()) name = "of locale " + std::to_string(locale);
  if (locale == fmt::kSortGeneral) name = "\"General\" (locale 1033)";
  if (version != 0) name += " in its version " + std::to_string(version);
  return name;
}

}  // namespace

std::vector<StoredRow> rowsInWrite(Pages& pages, const StoredTable& table) {
  Geometry g = geo(pages);
  std::vector<StoredRow> out;
  const std::vector<std::uint32_t> used = mapPages(pages, table.usedPagesPointer);
  pages.readAhead(used);
  for (std::uint32_t pg : used) {
    if (pg >= pages.pageCount()) continue;
    const ByteVec& p = pages.read(pg);
    if (!ownsRows(p, table.def.definitionPage)) continue;
    DataRows d = parseData(g.layout(), p);
    for (std::size_t i = 0; i < d.rows.size(); ++i)
      if (!(d.flags[i] & fmt::kRowDeleted))
        out.push_back(slotRow(pages, d, {pg, static_cast<std::uint8_t>(i)}));
  }
  return out;
}

StoredRow readRow(Pages& pages, const StoredTable& table, RowPointer at) {
  Geometry g = geo(pages);
  if (at.page == 0 || at.page >= pages.pageCount()) notFound();
  const ByteVec& p = pages.read(at.page);
  if (!ownsRows(p, table.def.definitionPage)) notFound();
  DataRows d = parseData(g.layout(), p);
  if (at.row >= d.rows.size() || (d.flags[at.row] & fmt::kRowDeleted)) notFound();
  return slotRow(pages, d, at);
}

bool rowsHold(Pages& written, Pages& now, const StoredTable& table,
              const std::vector<RowPointer>& rows) {
  auto values = [&](Pages& pages, RowPointer at) {
    const RawRow raw = parseRow(table, readRow(pages, table, at).bytes);
    std::vector<Value> out;
    for (std::size_t c = 0; c < table.def.columns.size(); ++c)
      out.push_back(columnValue(pages, table, raw, c, pages.codepage()));
    return out;
  };
  if (rows.empty()) return true;
  // Found where readers find them: on pages the table's page map, as the file holds it
  // now, names. A row whose page lost its place in the map (another writer put the maps
  // back) is on no reader's path, and the write is not saved.
  std::set<std::uint32_t> mapped;
  try {
    const StoredTable current = tableInWriteAt(now, table.def.definitionPage, table.def.name);
    for (std::uint32_t page : mapPages(now, current.usedPagesPointer)) mapped.insert(page);
  } catch (const Error&) {
    return false;
  }
  for (RowPointer at : rows) {
    const std::vector<Value> want = values(written, at);
    try {
      if (!mapped.count(at.page) || values(now, at) != want) return false;
    } catch (const Error&) {  // no such row, or not one of this table's
      return false;
    }
  }
  return true;
}

Value columnValue(Pages& pages, const StoredTable& table, const RawRow& row, std::size_t column,
                  const Codepage& cp) {
  const Kind kind = table.def.columns.at(column).kind;
  if (kind == Kind::Boolean) return Value(present(row, table, column));
  auto f = field(row, table, column);
  if (!f) return Value();
  if (kind != Kind::Memo && kind != Kind::Ole) return decodeScalar(table, column, *f, &cp);
  ByteVec data;
  LongValueReader longValues(pageReader(pages), pages.pageCount(), geo(pages).layout());
  longValues.read(ByteView(f->data(), f->size()), data);
  if (kind == Kind::Ole) return Value(Bytes{std::move(data)});
  return Value(decodeText(data, table.format, &cp));
}

std::optional<ByteVec> indexKey(const StoredTable& table, const RealIndex& index,
                                const std::vector<Value>& values, std::string* why) {
  ByteVec key;
  for (const IndexColumn& ic : index.columns) {
    // Text keys follow the column's sort order: the engine encodes General (locale 1033),
    // version 0 ("General - Legacy", Jet 4's) and version 1 (Access 2010's). Another
    // locale's order (Chinese by pinyin or strokes, say) places many characters elsewhere.
    const ColumnPlace& place = table.places.at(ic.column);
    const Kind kind = table.def.columns.at(ic.column).kind;
    TextOrder order = TextOrder::GeneralLegacy;
    if ((kind == Kind::Text || kind == Kind::Memo) && table.format == Format::Jet4) {
      if (place.sortLocale != fmt::kSortGeneral || place.sortVersion > 1) {
        if (why)
          *why = words(tr_("an index over text in the sort order %s, whose keys this program "
                           "cannot write"),
                       sortOrderName(place.sortLocale, place.sortVersion).c_str());
        return std::nullopt;
      }
      if (place.sortVersion == 1) order = TextOrder::General;
    }
    const Column& col = table.def.columns.at(ic.column);
    const Value* value = &values.at(ic.column);
    // A fixed binary column stores its value padded with zeros: the key is of those bytes.
    Value padded;
    if (const Bytes* b = value->as<Bytes>();
        col.kind == Kind::Binary && col.fixed && b && b->data.size() < place.byteLength) {
      Bytes bytes = *b;
      bytes.data.resize(place.byteLength, 0);
      padded = Value(std::move(bytes));
      value = &padded;
    }
    // The key builder takes a decimal in its text form.
    Value decimalText;
    if (value->as<Decimal>()) {
      decimalText = Value(value->toText());
      value = &decimalText;
    }
    if (!appendKeyColumn(col.kind, *value, ic.ascending, key, why, table.format == Format::Jet4,
                         col.scale, table.ace, order))
      return std::nullopt;
  }
  return key;
}

std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const RealIndex& index) {
  Geometry g = geo(pages);
  std::vector<std::pair<ByteVec, RowPointer>> out;
  std::set<std::uint32_t> seen;
  for (std::uint32_t pg = leftmostLeaf(pages, index.firstPage); pg != 0;) {
    if (!seen.insert(pg).second) damaged(tr_("an index's leaf chain loops"));
    const ByteVec& p = pages.read(pg);
    if (p[0] != fmt::kPageIndexLeaf)
      damaged(tr_("an index's leaf chain leads to a page that is not a leaf"));
    IndexPage ip = parseIndex(g.layout(), p);
    for (auto& e : ip.entries) {
      const RowPointer at = leafRow(e);  // first: it refuses an entry too short for a key
      out.emplace_back(keyOf(e), at);
    }
    pg = ip.next;
  }
  return out;
}

}  // namespace mdb::wr
