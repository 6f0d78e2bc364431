// The catalog as the writer reads it: table definitions, rows and index entries.

#include "mdb/write/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "mdb/codec.h"
#include "mdb/error.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/table_def.h"
#include "mdb/format/usage_map.h"
#include "mdb/header.h"
#include "mdb/index_key.h"
#include "mdb/names.h"
#include "mdb/write/page_edit.h"

namespace mdb::wr {

// ---- tables ----

const ColumnLayout* TableInfo::column(std::string_view n) const {
  // Names are compared with sameName, and the first match wins. The pointer leads into
  // layout.columns, so it lasts only while that vector is neither changed nor destroyed.
  for (const auto& c : layout.columns)
    if (sameName(c.name, n)) return &c;
  return nullptr;
}

// Reads the stored definition and reshapes it into the writer's TableInfo. `name` is taken as the
// caller gives it and is not checked against the page. Indexes are built in two passes: the real
// ones first, with their columns and root, then the logical ones, which add names and the primary
// mark.
TableInfo loadTableAt(Pages& pages, std::uint32_t defPage, std::string name) {
  Codepage cp(pages.codePage());
  StoredTable st;
  try {
    st = readTableDef(pageReader(pages), defPage, pages.pageCount(), geo(pages).layout(), cp);
  } catch (const Corrupt& e) {
    // The reader's Corrupt becomes the writer's own error here. The code below relies on damaged()
    // not returning, since `st` would be empty.
    damaged(e.what());
  }
  TableInfo t;
  t.name = std::move(name);
  t.page = defPage;
  t.layout.format = pages.format();
  t.rowCount = st.def.rowCount;
  t.autoNumber = st.nextAutoNumber;
  t.layout.maxCols = st.maxColumns;
  t.layout.varSlots = st.varColumns;
  t.usedMap = st.usedPagesPointer;
  t.freeMap = st.freePagesPointer;
  t.longValueMaps = st.longValueMaps;
  for (std::size_t i = 0; i < st.def.columns.size(); ++i) {
    // Columns and their places are parallel lists, so one position serves both.
    const Column& col = st.def.columns[i];
    const ColumnPlace& place = st.places[i];
    ColumnLayout c;
    c.name = col.name;
    c.kind = col.kind;
    c.number = place.number;
    c.varIndex = place.varIndex;
    c.flags = place.flags;
    c.extFlags = place.extraFlags;
    c.fixedOffset = place.fixedOffset;
    c.length = place.byteLength;
    c.scale = col.scale;
    t.layout.columns.push_back(std::move(c));
  }
  std::vector<IndexInfo> real(st.realIndexes.size());
  for (std::size_t i = 0; i < real.size(); ++i) {
    const RealIndex& ri = st.realIndexes[i];
    // An index column arrives as a position in the column list and is kept as the column's stored
    // number; indexKey looks it up by that number.
    for (const IndexColumn& ic : ri.columns)
      real[i].columns.emplace_back(st.places[ic.column].number, ic.ascending);
    real[i].root = ri.firstPage;
    real[i].flags = ri.flags;
  }
  // A real index takes the name of the first logical index over it; foreign keys only
  // borrow another table's index.
  for (std::size_t i = 0; i < st.logicalIndexes.size(); ++i) {
    const LogicalIndex& li = st.logicalIndexes[i];
    if (li.type == fmt::kIndexForeign) continue;
    IndexInfo& ri = real[li.realNumber];
    if (ri.name.empty()) ri.name = st.def.indexes[i].name;
    // Set apart from the name, so the index counts as primary even when an earlier logical index
    // has already named it.
    if (li.type == fmt::kIndexPrimary) ri.primary = true;
  }
  t.indexes = std::move(real);
  return t;
}

// Lists the pages marked in the usage map that `ptr` leads to; an empty map row gives an empty
// list. Callers must check each page against pageCount() before reading it, as scanRows does.
std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t ptr) {
  MapRow m = mapRow(pages, ptr);
  if (m.bytes.empty()) return {};
  try {
    // No page count limit: pages past the end stay in the list, for check to report.
    return decodeUsageMap(ByteView(m.bytes.data(), m.bytes.size()), pageReader(pages),
                          std::numeric_limits<std::uint32_t>::max(), pages.pageSize());
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
}

// Gathers the live rows of a table in the order of its used-pages map. Each result carries two
// pointers: the slot where the row is listed and the place where its bytes lie. They differ only
// for a moved row.
std::vector<StoredRow> scanRows(Pages& pages, const TableInfo& table) {
  Geometry g = geo(pages);
  std::vector<StoredRow> out;
  for (std::uint32_t pg : mapPages(pages, table.usedMap)) {
    if (pg >= pages.pageCount()) continue;
    const ByteVec& p = pages.read(pg);
    // The map alone is not proof: a page counts only when it is a data page that names this
    // table's definition page as owner.
    if (p[0] != fmt::kPageData || get32(p, fmt::kPageOwner) != table.page) continue;
    DataRows d = dataRows(g, p);
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
      // Tested before the moved-row flag, so the pointer in a deleted slot is not followed.
      if (d.flags[i] & fmt::kRowDeleted) continue;
      RowPointer at{pg, static_cast<std::uint8_t>(i)};
      if (d.flags[i] & fmt::kRowLookup) {
        // A moved row's slot holds just a four-byte pointer to the real row, so anything shorter
        // cannot be decoded.
        if (d.rows[i].size() < 4) damaged("a moved row's pointer is cut short");
        RowPointer where = fromPointer(get32(d.rows[i], 0));
        out.push_back({at, where, rowAt(pages, where)});
      } else {
        out.push_back({at, at, d.rows[i]});
      }
    }
  }
  return out;
}

// Fetches one row by a pointer obtained earlier, which may be out of date by now. It makes the
// same checks as scanRows, but where the scan skips a page or slot, this throws, because the
// caller asked for that very row.
StoredRow readRow(Pages& pages, const TableInfo& table, RowPointer at) {
  Geometry g = geo(pages);
  // The range is tested before the page is read, and page 0 is turned down with the pages past the
  // end.
  if (at.page == 0 || at.page >= pages.pageCount())
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  const ByteVec& p = pages.read(at.page);
  if (p[0] != fmt::kPageData || get32(p, fmt::kPageOwner) != table.page)
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  DataRows d = dataRows(g, p);
  if (at.row >= d.rows.size() || (d.flags[at.row] & fmt::kRowDeleted))
    throw Error(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read.");
  if (d.flags[at.row] & fmt::kRowLookup) {
    if (d.rows[at.row].size() < 4) damaged("a moved row's pointer is cut short");
    RowPointer where = fromPointer(get32(d.rows[at.row], 0));
    return {at, where, rowAt(pages, where)};
  }
  return {at, at, d.rows[at.row]};
}

// Reads the catalog as an ordinary table: its definition is on page 2, and its rows pass through
// scanRows, parseRow and columnValue like any others. Yields each listed table's name with its
// definition page.
std::vector<std::pair<std::string, std::uint32_t>> listTables(Pages& pages) {
  TableInfo sys = loadTableAt(pages, 2, "MSysObjects");
  Codepage cp(pages.codePage());
  const ColumnLayout* id = sys.column("Id");
  const ColumnLayout* name = sys.column("Name");
  const ColumnLayout* type = sys.column("Type");
  const ColumnLayout* flags = sys.column("Flags");
  // Flags may be missing, in which case no row is filtered by it; the other three are needed for
  // every row.
  if (!id || !name || !type) damaged("the catalog lacks its columns");
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& r : scanRows(pages, sys)) {
    RawRow raw = parseRow(sys.layout, r.bytes);
    Value t = columnValue(pages, sys, raw, *type, cp);
    // as() gives null for a null or non-integer value, so such rows are passed over and not
    // reported as damage.
    if (!t.as<std::int64_t>() || *t.as<std::int64_t>() != 1) continue;
    if (flags) {
      Value f = columnValue(pages, sys, raw, *flags, cp);
      if (f.as<std::int64_t>() && (*f.as<std::int64_t>() & 0x80000002)) continue;
    }
    Value n = columnValue(pages, sys, raw, *name, cp);
    Value i = columnValue(pages, sys, raw, *id, cp);
    if (!n.as<std::string>() || !i.as<std::int64_t>()) continue;
    if (n.as<std::string>()->starts_with("MSys")) continue;
    // The low 24 bits of the Id are the definition page that loadTable hands to loadTableAt: an Id
    // of 42 means page 42.
    out.emplace_back(*n.as<std::string>(),
                     static_cast<std::uint32_t>(*i.as<std::int64_t>() & 0x00FFFFFF));
  }
  return out;
}

// Searches the listing afresh on each call. The result carries the catalog's spelling of the name,
// not the caller's. Tables that listTables leaves out, such as those starting with "MSys", end in
// the error.
TableInfo loadTable(Pages& pages, std::string_view name) {
  for (auto& [n, page] : listTables(pages))
    if (sameName(n, name)) return loadTableAt(pages, page, n);
  throw Error("The database engine cannot find the input table or query '" + std::string(name) +
              "'. Make sure it exists and that its name is spelled correctly.");
}

Value columnValue(Pages& pages, const TableInfo& table, const RawRow& row, const ColumnLayout& col,
                  const Codepage& cp) {
  // For a Boolean the presence bit is itself the value, so it must be handled before the null
  // test: it reads as true or false, never null.
  if (col.kind == Kind::Boolean) return Value(present(row, col));
  auto f = field(row, col);
  if (!f) return Value();
  if (col.kind != Kind::Memo && col.kind != Kind::Ole)
    return decodeScalar(col, *f, table.layout.format, &cp);
  // A memo or OLE field does not go through decodeScalar: LongValueReader turns the field's bytes
  // into the full data, which is then kept as bytes or decoded as text.
  ByteVec data;
  try {
    LongValueReader longValues(pageReader(pages), pages.pageCount(), geo(pages).layout());
    longValues.read(ByteView(f->data(), f->size()), data);
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
  if (col.kind == Kind::Ole) return Value(Bytes{std::move(data)});
  return Value(decodeText(data, table.layout.format, &cp));
}

// Builds the key by appending each index column's part in index order. `values` must run parallel
// to table.layout.columns. On nullopt no key can be made, and `why`, which may be null, is there
// to receive the reason.
std::optional<ByteVec> indexKey(const TableInfo& table, const IndexInfo& index,
                                const std::vector<Value>& values, std::string* why) {
  ByteVec key;
  for (auto [num, asc] : index.columns) {
    const ColumnLayout* col = nullptr;
    std::size_t pos = 0;
    // Column numbers need not equal positions: number 5 may stand at position 3. The search finds
    // the layout and the position of its value together.
    for (std::size_t i = 0; i < table.layout.columns.size(); ++i)
      if (table.layout.columns[i].number == num) col = &table.layout.columns[i], pos = i;
    if (!col) {
      if (why) *why = "an index over a column that no longer exists";
      return std::nullopt;
    }
    if (!appendKeyColumn(col->kind, values.at(pos), asc, key, why,
                         table.layout.format == Format::Jet4))
      return std::nullopt;
  }
  return key;
}

// Walks the leaf level from left to right, from the leftmost leaf under the root along the next
// links until 0, and returns each key with its row pointer in stored order.
std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const TableInfo& table,
                                                         const IndexInfo& index) {
  (void)table;
  Geometry g = geo(pages);
  std::vector<std::pair<ByteVec, RowPointer>> out;
  std::set<std::uint32_t> seen;
  for (std::uint32_t pg = leftmostLeaf(pages, index.root); pg != 0;) {
    // Without this record of visited pages, a damaged chain that leads back on itself would never
    // end.
    if (!seen.insert(pg).second) damaged("an index's leaf chain loops");
    const ByteVec& p = pages.read(pg);
    if (p[0] != 4) damaged("an index's leaf chain leads to a page that is not a leaf");
    IndexPage ip = indexRows(g, p);
    for (auto& e : ip.entries) {
      // The last four bytes are the row pointer, so at least one more is required for the key. The
      // page comes first, high byte leading, then the row: 00 01 2C 05 is page 300, row 5.
      if (e.size() < 5) damaged("an index entry is cut short");
      RowPointer at{(std::uint32_t{e[e.size() - 4]} << 16) | (std::uint32_t{e[e.size() - 3]} << 8) |
                        e[e.size() - 2],
                    e.back()};
      out.emplace_back(keyOf(e), at);
    }
    pg = ip.next;
  }
  return out;
}

}  // namespace mdb::wr
