#include "mdb/catalog/catalog.h"

#include <algorithm>

#include "mdb/error.h"
#include "mdb/format/ace.h"
#include "mdb/format/codec.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/row.h"
#include "mdb/format/usage_map.h"
#include "mdb/names.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// A moved row may in principle move again; more hops than this is a loop.
constexpr int kMaxHops = 16;

bool isSystemName(const std::string& name) {
  return name.size() >= 4 && sameName(name.substr(0, 4), "MSys");
}

// The catalog row's properties (LvProp), or none.
std::vector<Property> tableProperties(const PageSource& source, std::uint32_t row) {
  const fmt::Layout& L = *source.layout;
  const StoredTable cat =
      readTableDef(source.read, fmt::kCatalogPage, source.pageCount, L, *source.codepage);
  const int props = columnNamed(cat, "LvProp");
  std::vector<std::uint8_t> buffer;
  ByteView bytes;
  if (props < 0 || !rowAt(source, row, buffer, bytes)) return {};
  std::vector<Field> fields;
  RowSplitter(cat, L).split(bytes, fields);
  LongValueReader longValues(source.read, source.pageCount, L);
  DecodeContext ctx{source.format, *source.codepage, longValues, {}};
  const auto i = static_cast<std::size_t>(props);
  const Value v = decodeField(ctx, cat.def.columns[i], cat.places[i], fields[i]);
  const Bytes* data = v.as<Bytes>();
  return data ? readProperties(ByteView(data->data)) : std::vector<Property>{};
}

}  // namespace

ByteView followMoved(const PageSource& source, std::uint32_t pointer,
                     std::vector<std::uint8_t>& buffer) {
  const fmt::Layout& L = *source.layout;
  buffer.resize(L.pageSize);
  for (int hop = 0; hop < kMaxHops; ++hop) {
    const std::uint32_t page = fmt::pointerPage(pointer);
    if (page == 0 || page >= source.pageCount)
      throw Corrupt(tr_("a moved row points past the end of the file"));
    source.read(page, buffer);
    const DataPage dp(buffer, L);
    if (dp.type() != fmt::kPageData)
      throw Corrupt(tr_("a moved row points at a page that holds no rows"));
    const std::size_t slot = fmt::pointerRow(pointer);
    if (slot >= dp.rowCount())
      throw Corrupt(tr_("a moved row points at a row its page does not have"));
    const ByteView row = dp.row(slot);
    if (!dp.slot(slot).lookup()) return row;
    pointer = row.u32(0);
  }
  throw Corrupt(tr_("a moved row's pointers form a loop"));
}

bool rowAt(const PageSource& source, std::uint32_t pointer, std::vector<std::uint8_t>& buffer,
           ByteView& row) {
  const fmt::Layout& L = *source.layout;
  const std::uint32_t page = fmt::pointerPage(pointer);
  if (page == 0 || page >= source.pageCount)
    throw Corrupt(tr_("a row lies past the end of the file"));
  buffer.resize(L.pageSize);
  source.read(page, buffer);
  const DataPage dp(buffer, L);
  const std::size_t slot = fmt::pointerRow(pointer);
  if (dp.type() != fmt::kPageData || slot >= dp.rowCount()) return false;
  const RowSlot s = dp.slot(slot);
  if (s.deleted()) return false;
  row = dp.row(slot);
  if (s.lookup()) row = followMoved(source, row.u32(0), buffer);
  return true;
}

std::vector<std::uint32_t> tablePages(const PageSource& source, const StoredTable& table) {
  std::vector<std::uint8_t> buffer;
  ByteView map;
  if (!rowAt(source, table.usedPagesPointer, buffer, map))
    throw Corrupt(tr_("a table's page map is missing"));
  // The map row must outlive further page reads.
  const std::vector<std::uint8_t> copy(map.data(), map.data() + map.size());
  return decodeUsageMap(ByteView(copy), source.read, source.pageCount, source.layout->pageSize);
}

std::vector<CatalogEntry> readCatalog(const PageSource& source, bool system) {
  const fmt::Layout& L = *source.layout;
  const StoredTable cat =
      readTableDef(source.read, fmt::kCatalogPage, source.pageCount, L, *source.codepage);
  const int id = columnNamed(cat, "Id"), name = columnNamed(cat, "Name"),
            type = columnNamed(cat, "Type"), flags = columnNamed(cat, "Flags");
  if (id < 0 || name < 0 || type < 0 || flags < 0)
    throw Corrupt(tr_("the catalog lacks its columns"));
  LongValueReader longValues(source.read, source.pageCount, L);
  DecodeContext ctx{source.format, *source.codepage, longValues, {}};
  const RowSplitter splitter(cat, L);
  std::vector<Field> fields;
  auto get = [&](int c) {
    const auto i = static_cast<std::size_t>(c);
    return decodeField(ctx, cat.def.columns[i], cat.places[i], fields[i]);
  };
  std::vector<CatalogEntry> out;
  std::vector<std::uint8_t> page(L.pageSize), other;
  for (std::uint32_t number : tablePages(source, cat)) {
    source.read(number, page);
    const DataPage dp(page, L);
    if (dp.type() != fmt::kPageData || dp.owner() != cat.def.definitionPage) continue;
    for (std::size_t slot = 0; slot < dp.rowCount(); ++slot) {
      const RowSlot s = dp.slot(slot);
      if (s.deleted()) continue;
      ByteView row = dp.row(slot);
      if (s.lookup()) row = followMoved(source, row.u32(0), other);
      splitter.split(row, fields);
      const Value t = get(type), f = get(flags), i = get(id), n = get(name);
      const std::int64_t* tv = t.as<std::int64_t>();
      const std::int64_t* fv = f.as<std::int64_t>();
      const std::int64_t* iv = i.as<std::int64_t>();
      const std::string* nv = n.as<std::string>();
      if (!tv || !iv || !nv || *tv != fmt::kObjectTable) continue;
      const auto fl = static_cast<std::uint32_t>(fv ? *fv : 0);
      if (!system && ((fl & fmt::kObjectSystemFlags) || isSystemName(*nv))) continue;
      out.push_back({*nv, static_cast<std::uint32_t>(*iv) & 0x00FFFFFF,
                     static_cast<std::int32_t>(*tv), fl,
                     (number << 8) | static_cast<std::uint32_t>(slot)});
    }
  }
  return out;
}

const CatalogEntry& findTable(const std::vector<CatalogEntry>& catalog, std::string_view name) {
  for (const CatalogEntry& e : catalog)
    if (sameName(e.name, name)) return e;
  throw Error(ErrorKind::NotFound,
              words(tr_("Could not find the input table or query '%s'. Make sure it exists and "
                        "that its name is spelled correctly."),
                    std::string(name).c_str()));
}

StoredTable loadTable(const PageSource& source, const CatalogEntry& entry) {
  StoredTable t = readTableDef(source.read, entry.definitionPage, source.pageCount, *source.layout,
                               *source.codepage);
  t.def.name = entry.name;
  const auto& places = t.places;
  if (entry.row != 0 && std::any_of(places.begin(), places.end(),
                                    [](const ColumnPlace& p) { return p.calculated; })) {
    const std::vector<Property> properties = tableProperties(source, entry.row);
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (!places[i].calculated) continue;
      Column& c = t.def.columns[i];
      if (const std::optional<Kind> kind = calculatedKind(properties, c.name)) c.kind = *kind;
      // Its values carry their own scale; the definition's bytes there hold none.
      if (c.kind == Kind::Numeric) c.precision = 28;
    }
  }
  return t;
}

}  // namespace mdb
