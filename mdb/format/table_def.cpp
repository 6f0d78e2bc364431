/*
 * Reads a table's definition from its chain of pages into a StoredTable. The pages are joined into
 * one buffer, and one position then moves through its sections: column records, column names, real
 * indexes, logical indexes, index names and long value maps. Names vary in length, so a section
 * can be found only by reading those before it, and the order of the steps must stay. Columns are
 * sorted by number on the way, and indexes refer to them by their position after that.
 */
#include "mdb/format/table_def.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>

#include "mdb/format/bytes.h"
#include "mdb/format/codec.h"
#include "mdb/names.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// A definition page: 0x00 type 2, 0x04 next page. Continuation pages add their bytes
// after the 8-byte header.
constexpr std::size_t kTdefNext = fmt::kTdefNextPage;
using fmt::kTdefHeader;
// A real index names up to ten columns: 2 bytes column number (0xFFFF none), 1 byte order.
using fmt::kIndexColumnSize;
using fmt::kIndexColumnSlots;

bool knownKind(std::uint8_t k) {
  return (k >= 1 && k <= 12) || k == 15 || k == 16 ||
         (k >= fmt::kKindComplex && k <= fmt::kKindExtendedDate);
}

// Follows the next-page links until one is zero. The first page is kept whole, header included, so
// the layout's offsets hold in the joined buffer; later pages add what follows their header.
std::vector<std::uint8_t> joinPages(const PageReader& read, std::uint32_t first,
                                    std::uint32_t pageCount, const fmt::Layout& L,
                                    std::vector<std::uint32_t>& pages) {
  std::vector<std::uint8_t> buf;
  std::vector<std::uint8_t> page(L.pageSize);
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t next = first;
  while (next != 0) {
    // A page met twice would make the chain endless, so it counts as damage, as does a number past
    // the last page.
    if (next >= pageCount || !seen.insert(next).second)
      throw Corrupt(tr_("a table definition points to a page that does not hold it"));
    read(next, page);
    if (page[0] != fmt::kPageTableDef)
      throw Corrupt(tr_("a table definition page has the wrong type"));
    pages.push_back(next);
    if (buf.empty())
      buf.insert(buf.end(), page.begin(), page.end());
    else
      buf.insert(buf.end(), page.begin() + kTdefHeader, page.end());
    next = ByteView(page).u32(kTdefNext);
  }
  return buf;
}

// Moves pos past the length and the name, ready for the next one. A one-byte length goes with code
// page text, a wider one with Jet 4 text.
std::string readName(const ByteView& v, std::size_t& pos, const fmt::Layout& L,
                     const Codepage& cp) {
  std::size_t len = v.uN(pos, L.nameLengthSize);
  pos += L.nameLengthSize;
  ByteView raw = v.sub(pos, len);
  pos += len;
  std::string name;
  if (L.nameLengthSize == 1)
    cp.decode(raw.span(), name);
  else
    appendJet4Text(raw.span(), name);
  return name;
}

}  // namespace

StoredTable readTableDef(const PageReader& read, std::uint32_t page, std::uint32_t pageCount,
                         const fmt::Layout& L, const Codepage& cp) {
  StoredTable t;
  t.format = L.rowCountSize == 2 ? Format::Jet4 : Format::Jet3;
  std::vector<std::uint8_t> buf = joinPages(read, page, pageCount, L, t.definitionPages);
  ByteView v(buf);
  t.def.definitionPage = page;
  t.def.rowCount = v.u32(L.tdefRowCount);
  t.nextAutoNumber = v.u32(L.tdefAutoNumber);
  t.tableType = v.u8(L.tdefTableType);
  t.maxColumns = v.u16(L.tdefMaxCols);
  t.varColumns = v.u16(L.tdefVarCols);
  std::size_t numCols = v.u16(L.tdefColCount);
  // Held in 64 bits so that multiplying a damaged, huge count by the record size cannot wrap and
  // pass the check below.
  std::uint64_t numIdx = v.u32(L.tdefIndexCount);
  std::uint64_t numReal = v.u32(L.tdefRealIndexCount);
  t.usedPagesPointer = v.u32(L.tdefUsedPages);
  t.freePagesPointer = v.u32(L.tdefFreePages);

  // Never trust counts: each must fit the bytes that follow before anything is sized by it.
  if (numReal * L.realIndexStatsSize > v.size() || numIdx * L.indexSize > v.size())
    throw Corrupt(tr_("a table definition has more indexes than it has room for"));
  std::size_t pos = L.tdefRealIndexStats + static_cast<std::size_t>(numReal) * L.realIndexStatsSize;
  // Checked before the vector of columns is sized, so a bad count cannot ask for memory the
  // definition does not back.
  v.need(pos, numCols * L.colSize);

  struct Raw {
    Column col;
    ColumnPlace place;
  };
  std::vector<Raw> cols(numCols);
  for (std::size_t i = 0; i < numCols; ++i) {
    ByteView c = v.sub(pos + i * L.colSize, L.colSize);
    std::uint8_t type = c.u8(L.colType);
    if (type == 0x11) type = static_cast<std::uint8_t>(Kind::Binary);  // long fixed binary
    // Kinds past those ACE names come from a newer Access: shown as their bytes, never
    // written.
    const bool newer = type > fmt::kKindExtendedDate;
    // The test for a newer kind is kept in a flag first, because the type is replaced here and the
    // column must still be marked as not updatable.
    if (newer) type = static_cast<std::uint8_t>(Kind::Binary);
    if (!knownKind(type)) throw Corrupt(tr_("a column has an unknown kind"));
    Raw& r = cols[i];
    r.col.kind = static_cast<Kind>(type);
    r.place.number = c.u16(L.colNumber);
    r.place.varIndex = c.u16(L.colVarOffset);
    r.place.id = c.u16(L.colId);
    r.place.flags = c.u8(L.colFlags);
    // An offset of 0 means that the format has no such byte.
    r.place.extraFlags = L.colExtraFlags ? c.u8(L.colExtraFlags) : 0;
    r.place.fixedOffset = c.u16(L.colFixedOffset);
    r.place.byteLength = c.u16(L.colLength);
    r.place.compressedText = (r.place.extraFlags & fmt::kColCompressedText) != 0;
    r.place.calculated = (r.place.extraFlags & fmt::kColCalculated) != 0;
    if (L.nameLengthSize == 2 && (r.col.kind == Kind::Text || r.col.kind == Kind::Memo)) {
      r.place.sortLocale = c.u16(fmt::kJet4ColSortOrder);
      r.place.sortVersion = c.u8(fmt::kJet4ColSortVersion);
    }
    if (r.col.kind == Kind::Complex) r.place.complexId = c.u32(fmt::kJet4ColComplexId);
    r.col.number = r.place.number;
    r.col.fixed = (r.place.flags & fmt::kColFixed) != 0;
    r.col.autoNumber = (r.place.flags & (fmt::kColAutoLong | fmt::kColAutoGuid)) != 0;
    r.col.calculated = r.place.calculated;
    r.col.updatable = (r.place.flags & fmt::kColUpdatable) != 0 && !r.col.autoNumber &&
                      !r.col.calculated && r.col.kind != Kind::Complex && !newer;
    r.col.nullable = r.col.kind != Kind::Boolean;
    if (r.col.kind == Kind::Numeric) {
      r.col.precision = c.u8(L.colPrecision);
      r.col.scale = c.u8(L.colScale);
    }
    // Jet 4 text stores two bytes a character, so a byteLength of 100 is a length of 50. Jet 3
    // text keeps its byte count.
    if (r.col.kind == Kind::Text && L.nameLengthSize == 2)
      r.col.length = static_cast<std::uint16_t>(r.place.byteLength / 2);
    else if (r.col.kind == Kind::Memo || r.col.kind == Kind::Ole)
      r.col.length = 0;
    else
      r.col.length = r.place.byteLength;
    if (r.col.number >= t.maxColumns && t.maxColumns != 0)
      throw Corrupt(tr_("a column number lies beyond the table's columns"));
  }
  pos += numCols * L.colSize;
  // The names follow the last column record in the order of the records, so they must be read
  // before the sort below.
  for (auto& r : cols) r.col.name = readName(v, pos, L, cp);

  // Stored order is by column number: the order rows and listings use.
  std::stable_sort(cols.begin(), cols.end(),
                   [](const Raw& a, const Raw& b) { return a.place.number < b.place.number; });
  // Both lists are filled in step: a position in def.columns is the same column in places, which
  // row code relies on.
  for (auto& r : cols) {
    if (r.col.fixed) ++t.fixedColumns;
    t.def.columns.push_back(std::move(r.col));
    t.places.push_back(r.place);
  }
  // Indexes and long value maps name columns by number, and numbers may have gaps. With columns 0,
  // 2 and 5, number 5 is position 2 and number 3 gives -1.
  auto positionOf = [&](std::uint16_t number) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < t.places.size(); ++i)
      if (t.places[i].number == number) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };

  v.need(pos, static_cast<std::size_t>(numReal) * L.realIndexSize);
  for (std::uint64_t i = 0; i < numReal; ++i) {
    ByteView b = v.sub(pos, L.realIndexSize);
    pos += L.realIndexSize;
    RealIndex ri;
    for (std::size_t k = 0; k < kIndexColumnSlots; ++k) {
      std::size_t at = L.realIndexColumns + k * kIndexColumnSize;
      std::uint16_t number = b.u16(at);
      // An unused slot is skipped and the later ones are still looked at.
      if (number == 0xFFFF) continue;
      std::ptrdiff_t p = positionOf(number);
      if (p < 0) throw Corrupt(tr_("an index names a column the table does not have"));
      ri.columns.push_back({static_cast<std::size_t>(p), b.u8(at + 2) != 0});
    }
    std::size_t after = L.realIndexColumns + kIndexColumnSlots * kIndexColumnSize;
    ri.usedPages = b.u32(after);
    ri.firstPage = b.u32(after + 4);
    ri.flags = b.u8(L.realIndexFlags);
    t.realIndexes.push_back(std::move(ri));
  }

  v.need(pos, static_cast<std::size_t>(numIdx) * L.indexSize);
  for (std::uint64_t i = 0; i < numIdx; ++i) {
    ByteView b = v.sub(pos, L.indexSize);
    pos += L.indexSize;
    LogicalIndex li;
    li.number = b.u32(L.indexNumber);
    li.realNumber = b.u32(L.indexRealNumber);
    li.type = b.u8(L.indexType);
    // Checked here because the loops below use this number as an index without a test of their
    // own.
    if (li.realNumber >= t.realIndexes.size())
      throw Corrupt(tr_("an index refers to index data the table does not have"));
    t.logicalIndexes.push_back(li);
  }
  // The names come after the last logical index record, hence a second pass. It keeps the order,
  // so def.indexes[i] belongs to logicalIndexes[i].
  for (const LogicalIndex& li : t.logicalIndexes) {
    Index idx;
    idx.name = readName(v, pos, L, cp);
    // Several logical indexes may share one real index, so its columns are copied and not moved.
    const RealIndex& ri = t.realIndexes[li.realNumber];
    idx.columns = ri.columns;
    idx.primaryKey = li.type == 1;
    idx.foreignKey = li.type == 2;
    // A primary key is unique even when the real index lacks the flag.
    idx.unique = idx.primaryKey || (ri.flags & fmt::kIdxUnique) != 0;
    idx.ignoreNulls = (ri.flags & fmt::kIdxIgnoreNulls) != 0;
    t.def.indexes.push_back(std::move(idx));
  }
  // A real index takes the name of the first of the table's own logical indexes over it.
  for (std::size_t i = 0; i < t.logicalIndexes.size(); ++i) {
    const LogicalIndex& li = t.logicalIndexes[i];
    // A real index that serves foreign keys alone keeps an empty name.
    if (li.type == fmt::kIndexForeign) continue;
    RealIndex& ri = t.realIndexes[li.realNumber];
    if (ri.name.empty()) ri.name = t.def.indexes[i].name;
    if (li.type == fmt::kIndexPrimary) ri.primary = true;
  }
  // Then, up to a column number 0xFFFF: 2 column number, 4 used map, 4 free map of each
  // long value column. Older definitions may end early; what is there is kept.
  // The definition's length (at 8) bounds them; continuation pages add no header bytes.
  constexpr std::size_t kLongValueMapSize = 10;
  // The smaller of the two bounds wins, so a stored length that is too large cannot lead past the
  // buffer.
  const std::size_t end =
      std::min<std::size_t>(v.size(), v.u32(8) + (t.definitionPages.size() - 1) * kTdefHeader);
  while (pos + kLongValueMapSize <= end) {
    LongValueMaps m{v.u16(pos), v.u32(pos + 2), v.u32(pos + 6)};
    if (m.column == 0xFFFF) break;
    std::ptrdiff_t at = positionOf(m.column);
    // An entry for an unknown column, or one that is neither Memo nor Ole, ends the list without
    // an error; the maps read so far are kept.
    if (at < 0 || (t.def.columns[static_cast<std::size_t>(at)].kind != Kind::Memo &&
                   t.def.columns[static_cast<std::size_t>(at)].kind != Kind::Ole))
      break;
    t.longValueMaps.push_back(m);
    pos += kLongValueMapSize;
  }
  return t;
}

// Gives the position in def.columns of the first match, or -1. What counts as equal is left to
// sameName.
int columnNamed(const StoredTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.def.columns.size(); ++i)
    if (sameName(table.def.columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace mdb
