/*
 * Builds Jet 4 pages from table descriptions, either as a whole new file or as one more table in
 * an open write. A description is first checked and turned into plans of columns and indexes,
 * which are then serialised into one definition buffer and cut into pages. Definition, usage maps
 * and index roots refer to each other by page number, so pages are allocated before anything is
 * encoded. A new file starts as five hand-built pages holding an empty catalog; its catalog rows
 * and tables then go through the ordinary table writer, and the file is published after the
 * commit.
 */
#include "mdb/write/create.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "mdb/error.h"
#include "mdb/file/new_file.h"
#include "mdb/file/page_file.h"
#include "mdb/format/codec.h"
#include "mdb/format/header.h"
#include "mdb/format/index_page.h"
#include "mdb/format/page.h"
#include "mdb/format/row.h"
#include "mdb/names.h"
#include "mdb/txn/jet_refusal.h"
#include "mdb/utf8.h"
#include "mdb/words.h"
#include "mdb/write/ace_refusal.h"
#include "mdb/write/table_writer.h"

// The layout of a new file is format/format.h's ("A new Jet 4 file").

namespace mdb {
namespace {

// A name's length as Access counts it: in UTF-16 units, as the file stores it (a Chinese
// character is one, though three bytes of UTF-8).
std::size_t nameLength(std::string_view name) {
  std::size_t units = 0;
  // The loop has no step of its own because readCodePoint moves `i` past the character it reads. A
  // code point above 0xFFFF needs a surrogate pair, so an emoji counts as 2 and "é" as 1.
  for (std::size_t i = 0; i < name.size();) units += readCodePoint(name, i) > 0xFFFF ? 2 : 1;
  return units;
}

constexpr const fmt::Layout& L = fmt::kJet4;
constexpr std::size_t kPage = L.pageSize;

// A definition written block by block into one buffer, as readers join its pages: the
// first page whole, then each continuation page's bytes after its 8-byte header.
class DefinitionPage {
 public:
  ByteVec page = ByteVec(kPage, 0);
  std::size_t used = 0;

  // Takes the next `n` bytes (zero) and returns where they start.
  std::size_t take(std::size_t n) {
    // Callers keep the returned offset, not a pointer, since growing the buffer can move its
    // storage. With 4096-byte pages, taking 10 bytes at used = 4090 grows the buffer to 4100 and
    // returns 4090.
    used += n;
    if (used > page.size()) page.resize(used, 0);
    return used - n;
  }
  void name(const std::string& text) {
    const ByteVec u = encodeText(text, Format::Jet4, false, nullptr);
    // The length prefix counts encoded bytes, not characters.
    set16(page, take(2), static_cast<std::uint16_t>(u.size()));
    std::copy(u.begin(), u.end(), page.begin() + static_cast<std::ptrdiff_t>(take(u.size())));
  }
};

// Days since 30 December 1899, with the time of day as the fraction; 25569 is the day number of 1
// January 1970. Noon on 2 January 1970 is 129600 s, so 1.5 + 25569 = 25570.5. No time zone is
// applied to the system clock.
double oleNow() {
  using namespace std::chrono;
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return secs / 86400.0 + 25569.0;
}

// A column as the definition stores it, already checked and measured in bytes. A text column of 50
// characters, for instance, has length 100 and fixed = false.
struct ColumnPlan {
  std::string name;
  Kind kind;
  std::uint16_t length;  // bytes as stored; 0 for long values
  bool fixed;
  bool autoNumber;
  std::uint8_t precision = 0, scale = 0;  // Numeric
};

// One index: a real index block (its key pages) and the logical index that names it.
struct IndexPlan {
  std::string name;
  std::vector<IndexColumn> columns;  // positions in the definition's columns
  bool primaryKey = false, unique = false, ignoreNulls = false;
  // `map` is a packed page-and-row pointer, while `root` is a plain page number. Both stay 0 until
  // addTable has allocated the pages, and buildDefinition writes them as they stand, so they must
  // be filled in first.
  std::uint32_t map = 0, root = 0;
};

// What buildDefinition needs to know of a table. Positions carry meaning: a column's place in
// `columns` becomes its number, and an index's place in `indexes` becomes both its logical and its
// real number. The two maps are packed page-and-row pointers.
struct DefinitionPlan {
  std::vector<ColumnPlan> columns;
  std::vector<IndexPlan> indexes;
  bool system = false;
  std::uint32_t usedMap = 0, freeMap = 0;
};

// Lays out the blocks strictly in sequence: fixed header, index statistics, column descriptors,
// column names, real indexes, logical indexes, index names, end mark. Readers find a block by the
// sizes and counts before it, so the order of the take() calls is the format. The result is cut to
// the bytes used and may be shorter or longer than a page.
ByteVec buildDefinition(const DefinitionPlan& s) {
  const auto nIdx = static_cast<std::uint32_t>(s.indexes.size());
  std::uint16_t nVar = 0;
  bool hasAuto = false;
  for (const auto& c : s.columns) {
    if (!c.fixed) ++nVar;
    hasAuto = hasAuto || c.autoNumber;
  }
  const auto nCols = static_cast<std::uint16_t>(s.columns.size());
  DefinitionPage def;
  ByteVec& d = def.page;
  // Reserves the whole fixed header, so the header fields can be set by offset and the next take()
  // starts at the index statistics.
  def.take(L.tdefRealIndexStats);
  d[0] = fmt::kPageTableDef;
  d[1] = 0x01;
  set32(d, fmt::kJet4TdefTag, fmt::kJet4Tag);
  d[fmt::kJet4TdefAutoNumberOn] = hasAuto ? 1 : 0;
  d[L.tdefTableType] = s.system ? fmt::kTableSystem : fmt::kTableUser;
  set16(d, L.tdefMaxCols, nCols);
  set16(d, L.tdefVarCols, nVar);
  set16(d, L.tdefColCount, nCols);
  set32(d, L.tdefIndexCount, nIdx);
  set32(d, L.tdefRealIndexCount, nIdx);
  set32(d, L.tdefUsedPages, s.usedMap);
  set32(d, L.tdefFreePages, s.freeMap);
  // The statistics stay zero, as the table has no rows or keys yet.
  def.take(nIdx * L.realIndexStatsSize);
  // Fixed and variable columns are numbered independently. In the catalog, Id, ParentId and Type
  // get fixed offsets 0, 4 and 8, while Name, standing between them, gets variable index 0 and
  // Owner gets 1.
  std::uint16_t varIndex = 0, fixedOffset = 0;
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const auto& c = s.columns[i];
    const std::size_t col = def.take(L.colSize);
    d[col + L.colType] = static_cast<std::uint8_t>(c.kind);
    set32(d, col + fmt::kJet4ColTag, fmt::kJet4Tag);
    set16(d, col + L.colNumber, static_cast<std::uint16_t>(i));
    set16(d, col + L.colVarOffset, c.fixed ? 0 : varIndex);
    set16(d, col + L.colId, static_cast<std::uint16_t>(i));
    const bool text = c.kind == Kind::Text || c.kind == Kind::Memo;
    if (text) set16(d, col + fmt::kJet4ColSortOrder, fmt::kSortGeneral);  // version 0: Legacy
    if (c.kind == Kind::Numeric) {
      d[col + L.colPrecision] = c.precision;
      d[col + L.colScale] = c.scale;
    }
    std::uint8_t flags = fmt::kColUpdatable;
    if (c.fixed) flags |= fmt::kColFixed;
    if (c.autoNumber) flags |= fmt::kColAutoLong;
    d[col + L.colFlags] = flags;
    d[col + L.colExtraFlags] = text ? fmt::kColCompressedText : 0;
    set16(d, col + L.colFixedOffset, c.fixed ? fixedOffset : 0);
    set16(d, col + L.colLength, c.length);
    if (c.fixed)
      fixedOffset = static_cast<std::uint16_t>(fixedOffset + c.length);
    else
      ++varIndex;
  }
  // Names need a loop of their own, because all the descriptors come before the first name.
  for (const auto& c : s.columns) def.name(c.name);
  for (const IndexPlan& ix : s.indexes) {
    const std::size_t real = def.take(L.realIndexSize);
    set32(d, real + fmt::kJet4IndexTag, fmt::kJet4RealIndexTag);
    for (std::size_t k = 0; k < fmt::kIndexColumnSlots; ++k) {
      const std::size_t at = real + L.realIndexColumns + k * fmt::kIndexColumnSize;
      // `used` also guards the vector access in the next two lines. Unused slots are filled
      // explicitly with 0xFFFF, since 0 is a valid column number.
      const bool used = k < ix.columns.size();
      set16(d, at, used ? static_cast<std::uint16_t>(ix.columns[k].column) : 0xFFFF);
      d[at + 2] = used && ix.columns[k].ascending ? 0x01 : 0x00;
    }
    // The map pointer and the root page follow directly after the last column slot, used or not.
    const std::size_t maps =
        real + L.realIndexColumns + fmt::kIndexColumnSlots * fmt::kIndexColumnSize;
    set32(d, maps, ix.map);
    set32(d, maps + 4, ix.root);
    std::uint8_t flags = 0x80;  // set on every index Jet 4 writes
    // A primary key is written as unique and required even if its plan does not say unique.
    if (ix.unique || ix.primaryKey) flags |= fmt::kIdxUnique;
    if (ix.ignoreNulls) flags |= fmt::kIdxIgnoreNulls;
    if (ix.primaryKey) flags |= fmt::kIdxRequired;
    d[real + L.realIndexFlags] = flags;
  }
  for (std::uint32_t n = 0; n < nIdx; ++n) {
    const std::size_t logical = def.take(L.indexSize);
    set32(d, logical + fmt::kJet4IndexTag, fmt::kJet4Tag);
    set32(d, logical + L.indexNumber, n);
    // Logical and real indexes pair up one to one here, so both numbers are n.
    set32(d, logical + L.indexRealNumber, n);
    set32(d, logical + L.indexRelatedIndex, fmt::kNoRelatedIndex);
    d[logical + L.indexType] = s.indexes[n].primaryKey ? fmt::kIndexPrimary : 0;
  }
  for (const IndexPlan& ix : s.indexes) def.name(ix.name);
  set16(d, def.take(2), 0xFFFF);
  // The total length is known only now, after the last name and the end mark have been taken.
  set32(d, fmt::kTdefLength, static_cast<std::uint32_t>(def.used));
  d.resize(def.used);
  // The move is spelled out because a member of a local object is not moved implicitly on return;
  // without it the buffer would be copied.
  return std::move(def.page);
}

// The definition `d` (buildDefinition) on its pages: the first at `first`, each further one
// taken from the end of the file and chained from the one before.
void storeDefinition(wr::Pages& pages, std::uint32_t first, const ByteVec& d) {
  std::uint32_t at = first;
  std::size_t from = 0;
  // `head` makes the loop run at least once. With 4096-byte pages, a 5000-byte definition puts
  // 4096 bytes on the first page and the other 904 after the 8-byte header of a second.
  for (bool head = true; from < d.size() || head; head = false) {
    ByteVec page(kPage, 0);
    // The first page takes its header bytes from `d` itself, where buildDefinition left room for
    // them; later pages leave the header blank and have it filled in below.
    const std::size_t start = head ? 0 : fmt::kTdefHeader;
    const std::size_t n = std::min(d.size() - from, kPage - start);
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(from),
              d.begin() + static_cast<std::ptrdiff_t>(from + n),
              page.begin() + static_cast<std::ptrdiff_t>(start));
    from += n;
    page[0] = fmt::kPageTableDef;
    page[1] = 0x01;
    const std::size_t free = kPage - start - n;
    // The stored figure is the free space less 8 bytes, held at 0 so that a full page does not
    // wrap round. The second page of the 5000-byte example has 3184 bytes free and stores 3176.
    set16(page, fmt::kPageFreeSpace,
          static_cast<std::uint16_t>(free > fmt::kTdefHeader ? free - fmt::kTdefHeader : 0));
    // The next page is allocated before this one is stored, because this one must name it. A 0
    // ends the chain.
    const std::uint32_t next = from < d.size() ? pages.allocate() : 0;
    set32(page, fmt::kTdefNextPage, next);
    pages.edit(at, wr::Pages::kDefinition) = std::move(page);
    at = next;
  }
}

// `owner` is the page of the definition the rows belong to; pages holding usage maps pass 0.
ByteVec dataPage(std::uint32_t owner) {
  ByteVec p(kPage, 0);
  startDataPage(L, p, owner);
  return p;
}

// Appends `row` to data page `p`; a new page always has room for the rows put on it.
std::uint8_t addRow(ByteVec& p, const ByteVec& row) {
  // The page is parsed, extended and written back whole. The size is checked before storeData, so
  // `p` is unchanged when this throws. The returned row number is what callers pack with the page
  // number into a map pointer.
  DataRows d = parseData(L, p);
  d.rows.push_back(row);
  d.flags.push_back(0);
  if (dataUsed(L, d) > kPage) throw Error("Internal error: a new page overflowed.");
  storeData(L, d, p);
  return static_cast<std::uint8_t>(d.rows.size() - 1);
}

void markInline(ByteVec& map, std::uint32_t page) {  // REQUIRES: a type 0 map from page 0
  // Eight pages to a byte, lowest bit first: page 13 is bit 5 of bitmap byte 1.
  map[fmt::kMapInlineBitmap + page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
}
ByteVec mapRow0(std::uint32_t page) {  // type 0 map from page 0 with `page` marked
  ByteVec r(fmt::kMapRowSize, 0);
  r[0] = fmt::kMapInline;
  // Page 0 stands for "mark nothing", which gives an empty map.
  if (page) markInline(r, page);
  return r;
}
ByteVec mapRow1() {  // empty indirect map
  ByteVec r(fmt::kMapRowSize, 0);
  r[0] = fmt::kMapPaged;
  return r;
}

// The order fixes the column numbers and offsets in the catalog's rows. Lengths are stored bytes,
// as planOf would give them, so Name's 256 bytes hold 128 UTF-16 units. Id is not an auto-number,
// because the writers of catalog rows supply it themselves.
std::vector<ColumnPlan> catalogColumns() {
  return {{"Id", Kind::Long, 4, true, false},
          {"ParentId", Kind::Long, 4, true, false},
          {"Name", Kind::Text, 256, false, false},
          {"Type", Kind::Integer, 2, true, false},
          {"DateCreate", Kind::DateTime, 8, true, false},
          {"DateUpdate", Kind::DateTime, 8, true, false},
          {"Owner", Kind::Binary, 255, false, false},
          {"Flags", Kind::Long, 4, true, false},
          {"Database", Kind::Memo, 0, false, false},
          {"Connect", Kind::Memo, 0, false, false},
          {"ForeignName", Kind::Memo, 0, false, false},
          {"RmtInfoShort", Kind::Binary, 255, false, false},
          {"RmtInfoLong", Kind::Ole, 0, false, false},
          {"Lv", Kind::Ole, 0, false, false},
          {"LvProp", Kind::Ole, 0, false, false},
          {"LvModule", Kind::Ole, 0, false, false},
          {"LvExtra", Kind::Ole, 0, false, false}};
}

ByteVec headerPage(double created) {
  ByteVec h(kPage, 0);
  h[1] = 0x01;
  std::memcpy(h.data() + fmt::kEngineNameOffset, "Standard Jet DB", 15);
  h[fmt::kVersionOffset] = 0x01;  // Jet 4
  // Fields of the obfuscated area, in plain form first.
  const std::uint8_t lead[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                               0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                               0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(h.data() + fmt::kHeaderObfuscatedStart, lead, sizeof lead);
  set16(h, fmt::kCodePage, fmt::kNewFileCodePage);
  // The cast drops the time of day: 45000.75 becomes 45000. The full value, fraction included,
  // goes into the creation date below.
  std::uint32_t days = static_cast<std::uint32_t>(created);
  for (std::size_t i = 0; i < L.passwordLength / 4; ++i) set32(h, fmt::kPassword + 4 * i, days);
  set32(h, fmt::kJet4SortOrder, fmt::kSortGeneral);
  std::memcpy(h.data() + fmt::kCreationDate, &created, 8);
  // This must stay the last step. It works in place on the whole range, so a field of that range
  // set afterwards would be left in plain form.
  rc4(fmt::kHeaderKey,
      std::span(h).subspan(fmt::kHeaderObfuscatedStart, fmt::kJet4.headerObfuscatedLength));
  return h;
}

// Checks one requested column and converts its size to stored bytes. Errors are thrown as values
// made by `bad`, so each message carries the column's name.
ColumnPlan planOf(const NewColumn& c) {
  ColumnPlan s{c.name, c.kind, 0, false, c.autoNumber};
  auto bad = [&](const std::string& why) {
    return Error(words(tr_("Column '%s': %s"), c.name.c_str(), why.c_str()));
  };
  switch (c.kind) {
    case Kind::Text:
      if (c.length < 1 || c.length > 255)
        throw bad(tr_("a text column holds 1 to 255 characters."));
      // From characters to UTF-16 bytes: 50 characters are stored as length 100.
      s.length = static_cast<std::uint16_t>(c.length * 2);
      break;
    case Kind::Binary:
      if (c.length < 1 || c.length > 255) throw bad(tr_("a binary column holds 1 to 255 bytes."));
      s.length = c.length;
      s.fixed = c.fixedLength;
      break;
    case Kind::Memo:
    case Kind::Ole:
      s.length = 0;
      break;
    case Kind::Numeric:
      if (c.precision < 1 || c.precision > 28 || c.scale > c.precision)
        throw bad(
            tr_("a decimal column has a precision of 1 to 28 digits and a scale of 0 to its "
                "precision."));
      s.precision = c.precision;
      s.scale = c.scale;
      // A decimal is also a fixed column, and its length comes from fixedSize by kind, not from
      // its precision.
      [[fallthrough]];
    case Kind::Boolean:
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Currency:
    case Kind::Single:
    case Kind::Double:
    case Kind::DateTime:
    case Kind::ReplicationId:
      s.fixed = true;
      s.length = static_cast<std::uint16_t>(fixedSize(c.kind, 0));
      break;
    default:
      throw bad(tr_("this program cannot create columns of that type."));
  }
  if (c.autoNumber && c.kind != Kind::Long)
    throw bad(tr_("only a Long Integer column can be an auto-number."));
  return s;
}

// The table's indexes: its own list, and the primary key shorthand as the first.
std::vector<IndexPlan> indexPlans(const NewTable& t) {
  std::vector<IndexPlan> out;
  // The shorthand becomes an ordinary plan, so the checks below cover it too: a listed index also
  // named PrimaryKey is a duplicate name, and a listed primary key makes two.
  if (t.primaryKey) {
    if (*t.primaryKey >= t.columns.size())
      throw Error(tr_("The primary key names a column the table does not have."));
    out.push_back({"PrimaryKey", {{*t.primaryKey, true}}, true, true, false});
  }
  for (const NewIndex& x : t.indexes)
    out.push_back({x.name, x.columns, x.primaryKey, x.unique || x.primaryKey, x.ignoreNulls});
  std::size_t primary = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const IndexPlan& x = out[i];
    const std::string where =
        words(tr_("Index '%s' of table '%s'"), x.name.c_str(), t.name.c_str());
    if (x.name.empty() || nameLength(x.name) > 64)
      throw Error(
          words(tr_("An index of table '%s' needs a name of 1 to 64 characters."), t.name.c_str()));
    // Comparing with earlier entries alone meets each pair once and reports the later of the two.
    for (std::size_t j = 0; j < i; ++j)
      if (sameName(out[j].name, x.name))
        throw Error(words(tr_("%s is named twice."), where.c_str()));
    if (x.columns.empty() || x.columns.size() > fmt::kIndexColumnSlots)
      throw Error(words(tr_("%s must have 1 to 10 columns."), where.c_str()));
    for (std::size_t k = 0; k < x.columns.size(); ++k) {
      const std::size_t c = x.columns[k].column;
      if (c >= t.columns.size())
        throw Error(words(tr_("%s names a column the table does not have."), where.c_str()));
      for (std::size_t m = 0; m < k; ++m)
        if (x.columns[m].column == c)
          throw Error(words(tr_("%s names a column twice."), where.c_str()));
      // The kind can be looked up only after the range check above.
      const Kind kind = t.columns[c].kind;
      if (kind == Kind::Ole)
        throw Error(
            words(tr_("%s is over an OLE Object column, which cannot be indexed."), where.c_str()));
      if (x.primaryKey && kind == Kind::Memo)
        throw Error(
            words(tr_("%s is a primary key over a Memo column, which Access does not allow."),
                  where.c_str()));
    }
    // The flag adds 0 or 1. The count is judged after the loop, over the shorthand and the listed
    // indexes together.
    primary += x.primaryKey;
  }
  if (primary > 1)
    throw Error(words(tr_("Table '%s' has more than one primary key."), t.name.c_str()));
  if (out.size() > 32)
    throw Error(words(tr_("Table '%s' has more than 32 indexes."), t.name.c_str()));
  return out;
}

}  // namespace

namespace wr {

void addTable(Pages& pages, const NewTable& t) {
  // The checks made in this function, indexPlans included, come before its first allocation, so a
  // table they refuse has taken no pages.
  refuseNewTable(pages, t.name);
  if (pages.format() != Format::Jet4)
    throw Error(tr_("New tables can only be added to Jet 4 databases."));
  if (t.name.empty() || nameLength(t.name) > 64)
    throw Error(tr_("The table name must have 1 to 64 characters."));
  if (t.columns.empty() || t.columns.size() > 255)
    throw Error(tr_("A table has 1 to 255 columns."));
  for (const CatalogEntry& e : listTables(pages))
    if (sameName(e.name, t.name))
      throw Error(words(tr_("Table '%s' already exists."), e.name.c_str()));
  DefinitionPlan plan;
  for (const auto& c : t.columns) plan.columns.push_back(planOf(c));
  for (std::size_t i = 0; i < plan.columns.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (sameName(plan.columns[i].name, plan.columns[j].name))
        throw Error(words(tr_("Column name '%s' is used twice."), plan.columns[i].name.c_str()));
  plan.indexes = indexPlans(t);

  // All the page numbers are settled first: the map rows name the index roots, the definition
  // names both, and the catalog row names the definition.
  std::uint32_t defPage = pages.allocate();
  std::uint32_t mapPage = pages.allocate();
  for (IndexPlan& x : plan.indexes) x.root = pages.allocate();
  {
    ByteVec& mp = pages.edit(mapPage, Pages::kMap);
    mp = dataPage(0);
    // Both of the table's own maps start empty, as it has no data page yet. They take rows 0 and 1
    // of the map page, and the index maps follow from row 2.
    std::uint8_t used = addRow(mp, mapRow1());
    std::uint8_t free = addRow(mp, mapRow1());
    plan.usedMap = pointer({mapPage, used});
    plan.freeMap = pointer({mapPage, free});
    for (IndexPlan& x : plan.indexes) {
      ByteVec r = mapRow0(0);
      // An inline bitmap that starts at page 0 reaches eight pages for each of its bytes. Marking
      // a root beyond that would write past the end of the row.
      if (x.root < 8 * (fmt::kMapRowSize - fmt::kMapInlineBitmap))
        markInline(r, x.root);
      else
        r = mapRow1();
      x.map = pointer({mapPage, addRow(mp, r)});
    }
  }
  // Must follow the loop above, which fills in the map pointers the definition stores.
  storeDefinition(pages, defPage, buildDefinition(plan));
  for (const IndexPlan& x : plan.indexes)
    storeIndex(L, IndexPage{}, defPage, pages.edit(x.root, Pages::kIndex));
  // The catalog row.
  StoredTable sys = tableInWriteAt(pages, fmt::kCatalogPage, "MSysObjects");
  double now = oleNow();
  std::vector<Assigned> row;
  // Columns are matched by the names in the catalog's own definition, so the row does not depend
  // on their order. A name the catalog lacks adds nothing, and columns never set, such as Owner,
  // are left out of the row. Id is the definition's page number, which ties the row to its table.
  auto set = [&](const char* col, Value v) {
    for (std::size_t i = 0; i < sys.def.columns.size(); ++i)
      if (sys.def.columns[i].name == col) row.push_back({i, std::move(v)});
  };
  set("Id", Value(std::int64_t{defPage}));
  set("ParentId", Value(std::int64_t{fmt::kTablesContainerId}));
  set("Name", Value(t.name));
  set("Type", Value(std::int64_t{1}));
  set("DateCreate", Value(DateTime{now}));
  set("DateUpdate", Value(DateTime{now}));
  set("Flags", Value(std::int64_t{0}));
  TableWriter w(pages, sys);
  w.append(row);
  w.finish();
}

}  // namespace wr

void wr::createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                        const std::function<void(Pages&)>& fill) {
  // Both refusals come before the NewFile object is made.
  NewFile::refuseExisting(path);
  txn::refuseWhileJetHolds(path);
  NewFile made(path);

  double now = oleNow();
  // Page numbers are positions in this vector, and the code below relies on them: 0 header, 1
  // free-page map, 2 catalog definition, 3 first catalog data page, 4 the catalog's two usage
  // maps.
  std::vector<ByteVec> pg(5);
  pg[0] = headerPage(now);
  // The file's free-page map: every page of the file in use, pages past its end free.
  pg[1] = dataPage(0);
  {
    ByteVec m(fmt::kNewFileMapRowBytes, 0xFF);  // row: type 0, first page 0, bitmap
    m[0] = fmt::kMapInline;
    // The start page must be set explicitly, because the row was filled with 0xFF.
    set32(m, fmt::kMapInlineStart, 0);
    // A set bit means free here, unlike in a table's map, where it marks a page as belonging.
    // Clearing bits 0 to 4 turns the first bitmap byte from 0xFF into 0xE0.
    for (std::size_t p = 0; p < pg.size(); ++p)
      m[fmt::kMapInlineBitmap + p / 8] &= static_cast<std::uint8_t>(~(1u << (p % 8)));
    addRow(pg[1], m);
  }
  DefinitionPlan cat;
  cat.columns = catalogColumns();
  cat.system = true;
  // Rows 0 and 1 of page 4 are the two addRow calls on pg[4] below; the pointers are written
  // before the rows exist, so the two must agree.
  cat.usedMap = pointer({4, 0});
  cat.freeMap = pointer({4, 1});
  pg[2] = buildDefinition(cat);  // fits one page
  // Has to come before the resize, while size() still gives the bytes used. The 8-byte header is
  // deducted as in storeDefinition.
  set16(pg[2], fmt::kPageFreeSpace,
        static_cast<std::uint16_t>(kPage - pg[2].size() - fmt::kTdefHeader));
  pg[2].resize(kPage, 0);
  pg[3] = dataPage(2);
  pg[4] = dataPage(0);
  // Page 3 is marked in both maps: it belongs to the catalog and, being empty, has room for rows.
  addRow(pg[4], mapRow0(3));
  addRow(pg[4], mapRow0(3));

  // The bare pages must be on disk before PageFile can open them under the scratch path.
  made.write(pg);
  {
    // This block ends before publish(), so the transaction and the open file are gone by the time
    // the file gets its name.
    PageFile file(made.scratchPath());
    wr::WriteTransaction tx(file);
    auto& pages = tx.pages();
    // Catalog rows every reader expects: the three containers and the catalog itself.
    StoredTable sys = wr::tableInWriteAt(pages, fmt::kCatalogPage, "MSysObjects");
    struct Obj {
      std::int64_t id, parent;
      const char* name;
      std::int64_t type, flags;
    };
    using namespace fmt;
    // The catalog lists itself under its own definition page and with type 1, the same convention
    // addTable follows for other tables.
    const Obj objs[] = {
        {kTablesContainerId, kRootContainerId, "Tables", 3, INT32_MIN},
        {kDatabasesContainerId, kRootContainerId, "Databases", 3, INT32_MIN},
        {kRelationshipsContainerId, kRootContainerId, "Relationships", 3, INT32_MIN},
        {kMSysDbId, kDatabasesContainerId, "MSysDb", 2, INT32_MIN},
        {kCatalogPage, kTablesContainerId, "MSysObjects", 1, INT32_MIN | 2}};
    {
      // The writer gets its own scope, finished and destroyed before addTable opens another one on
      // the same catalog.
      wr::TableWriter w(pages, sys);
      for (const auto& o : objs) {
        std::vector<Value> v(sys.def.columns.size());
        for (std::size_t i = 0; i < sys.def.columns.size(); ++i) {
          const auto& n = sys.def.columns[i].name;
          if (n == "Id") v[i] = Value(o.id);
          if (n == "ParentId") v[i] = Value(o.parent);
          if (n == "Name") v[i] = Value(std::string(o.name));
          if (n == "Type") v[i] = Value(o.type);
          if (n == "Flags") v[i] = Value(o.flags);
          if (n == "DateCreate" || n == "DateUpdate") v[i] = Value(DateTime{now});
        }
        std::vector<wr::Assigned> row;
        // Columns left null are not assigned at all.
        for (std::size_t i = 0; i < v.size(); ++i)
          if (!v[i].isNull()) row.push_back(wr::Assigned{i, std::move(v[i])});
        w.append(row);
      }
      w.finish();
    }
    // Runs after the catalog's own rows are in. Each table is checked against those before it, so
    // two tables of the same name in `tables` make the second one throw.
    for (const auto& t : tables) wr::addTable(pages, t);
    // An empty function is allowed and skipped. Whatever `fill` writes joins the same commit as
    // the tables.
    if (fill) fill(pages);
    tx.commit();
  }
  // Reached only if the commit and all before it succeeded; an exception earlier skips it.
  made.publish();
}

}  // namespace mdb
