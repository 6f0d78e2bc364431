// Row storage: placing, updating and removing rows and their long values.

#include "mdb/write/table_writer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "mdb/error.h"
#include "mdb/format/codec.h"
#include "mdb/format/format.h"
#include "mdb/format/page.h"
#include "mdb/words.h"
#include "mdb/write/ace_refusal.h"
#include "mdb/write/maps.h"
#include "mdb/write/page_access.h"

namespace mdb::wr {

// ---- TableWriter ----

TableWriter::TableWriter(Pages& pages, StoredTable& table)
    : pages_(pages), table_(table), cp_(&pages.codepage()) {
  refuseUnwritable(pages, table);
}

TableWriter::~TableWriter() = default;

std::vector<Value> TableWriter::rowValues(const RawRow& row) {
  std::vector<Value> out;
  for (std::size_t i = 0; i < table_.def.columns.size(); ++i)
    out.push_back(columnValue(pages_, table_, row, i, *cp_));
  return out;
}

std::vector<Value> TableWriter::storedValues(const RawRow& row, std::vector<Value> given) {
  // Scalars as their bytes decode (a Single rounded, a yes/no from a number); long values
  // are stored as given, so they need no page read.
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Kind kind = table_.def.columns[i].kind;
    if (kind != Kind::Memo && kind != Kind::Ole)
      given[i] = columnValue(pages_, table_, row, i, *cp_);
  }
  return given;
}

RowPointer TableWriter::placeRow(const ByteVec& bytes, std::uint16_t flags) {
  Geometry g = geo(pages_);
  auto fits = [&](std::uint32_t pg) {
    const ByteVec& p = pages_.read(pg);
    return ownsRows(p, table_.def.definitionPage) && !pageFull(g.layout(), p, bytes.size());
  };
  std::uint32_t pg = 0, left = 0;  // left: the page rows went to until now
  auto it = pages_.openDataPage.find(table_.def.definitionPage);
  if (it != pages_.openDataPage.end()) {
    left = it->second;
  } else {
    auto owned = mapPages(pages_, table_.usedPagesPointer);
    for (auto o = owned.rbegin(); o != owned.rend(); ++o) {
      if (*o < pages_.pageCount() && ownsRows(pages_.read(*o), table_.def.definitionPage)) {
        left = *o;
        break;
      }
    }
  }
  if (left != 0 && fits(left)) pg = left;
  if (pg == 0) {
    // The page rows went to is full for rows like this one: it leaves the free-space map.
    if (left != 0) mapSet(pages_, table_.freePagesPointer, left, false);
    pg = pages_.allocate();
    startDataPage(g.layout(), pages_.edit(pg, Pages::kData), table_.def.definitionPage);
    mapSet(pages_, table_.usedPagesPointer, pg, true);
    mapSet(pages_, table_.freePagesPointer, pg, true);
  }
  pages_.openDataPage[table_.def.definitionPage] = pg;
  ByteVec& p = pages_.edit(pg, Pages::kData);
  DataRows d = parseData(g.layout(), p);
  d.rows.push_back(bytes);
  d.flags.push_back(flags);
  storeData(g.layout(), d, p);
  if (pageFull(g.layout(), p, leastRow())) mapSet(pages_, table_.freePagesPointer, pg, false);
  return {pg, static_cast<std::uint8_t>(d.rows.size() - 1)};
}

std::size_t TableWriter::leastRow() {
  if (leastRow_ == 0) leastRow_ = buildRow(table_, emptyRow(table_)).size();
  return leastRow_;
}

ByteVec TableWriter::encodeLong(std::size_t column, const Value& v, std::size_t inlineLimit) {
  Geometry g = geo(pages_);
  const Column& col = table_.def.columns.at(column);
  const ColumnPlace& place = table_.places.at(column);
  ByteVec data;
  if (col.kind == Kind::Memo) {
    auto s = v.as<std::string>();
    if (!s)
      throw Error(
          words(tr_("The value given for field '%s' is not of its data type."), col.name.c_str()));
    data = encodeText(*s, table_.format, place.compressedText, cp_);
  } else {
    auto b = v.as<Bytes>();
    if (!b)
      throw Error(
          words(tr_("The value given for field '%s' is not of its data type."), col.name.c_str()));
    data = b->data;
  }
  if (data.size() > 0x3FFFFFFF)
    throw Error(words(tr_("The value of field '%s' is too long."), col.name.c_str()));
  ByteVec head(12, 0);
  if (data.size() <= inlineLimit) {
    set32(head, 0, static_cast<std::uint32_t>(data.size()) | fmt::kLongInline);
    head.insert(head.end(), data.begin(), data.end());
    return head;
  }
  // Long value rows go to pages of their own ("LVAL" in place of the owner).
  // The column's own page maps, where the definition has them, list its long value pages.
  const LongValueMaps* maps = nullptr;
  for (const auto& m : table_.longValueMaps)
    if (m.column == place.number && m.usedPages && m.freePages) maps = &m;
  std::uint32_t& open = pages_.openLvalPage[maps ? maps->usedPages : 0];
  auto putLval = [&](const ByteVec& row) -> RowPointer {
    std::uint32_t pg = open;
    if (pg != 0) {
      if (pageFull(g.layout(), pages_.read(pg), row.size())) pg = 0;
    }
    if (pg == 0) {
      pg = pages_.allocate();
      startDataPage(g.layout(), pages_.edit(pg, Pages::kData), 0, true);
      open = pg;
      if (maps) {
        mapSet(pages_, maps->usedPages, pg, true);
        mapSet(pages_, maps->freePages, pg, true);
      }
    }
    ByteVec& p = pages_.edit(pg, Pages::kData);
    DataRows d = parseData(g.layout(), p);
    d.rows.push_back(row);
    d.flags.push_back(0);
    storeData(g.layout(), d, p);
    if (maps && pageFull(g.layout(), pages_.read(pg), kLeastLongValueRow))
      mapSet(pages_, maps->freePages, pg, false);
    return {pg, static_cast<std::uint8_t>(d.rows.size() - 1)};
  };
  const std::size_t room = g.ps - g.offsetsAt() - 2;
  if (data.size() <= room) {
    RowPointer at = putLval(data);
    set32(head, 0, static_cast<std::uint32_t>(data.size()) | fmt::kLongSingle);
    set32(head, 4, pointer(at));
    return head;
  }
  const std::size_t chunk = room - 4;
  std::uint32_t next = 0;
  std::size_t pieces = (data.size() + chunk - 1) / chunk;
  for (std::size_t k = pieces; k-- > 0;) {
    ByteVec row(4);
    set32(row, 0, next);
    std::size_t from = k * chunk, to = std::min(data.size(), from + chunk);
    row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(to));
    open = 0;  // one piece per page keeps every piece whole
    next = pointer(putLval(row));
  }
  set32(head, 0, static_cast<std::uint32_t>(data.size()));
  set32(head, 4, next);
  return head;
}

void TableWriter::freeLong(const ByteVec& f) {
  if (f.size() < 12) return;
  std::uint32_t head = get32(f, 0);
  if (head & fmt::kLongInline) return;
  Geometry g = geo(pages_);
  std::uint32_t ptr = get32(f, 4);
  bool chain = !(head & fmt::kLongSingle);
  for (int guard = 0; ptr != 0 && guard < 1 << 20; ++guard) {
    RowPointer at = fromPointer(ptr);
    if (at.page == 0 || at.page >= pages_.pageCount()) return;
    ByteVec& p = pages_.edit(at.page, Pages::kData);
    if (p[0] != fmt::kPageData ||
        std::memcmp(p.data() + fmt::kPageOwner, fmt::kLongValueOwner, 4) != 0)
      return;
    DataRows d = parseData(g.layout(), p);
    if (at.row >= d.rows.size()) return;
    ptr = chain && d.rows[at.row].size() >= 4 ? get32(d.rows[at.row], 0) : 0;
    d.rows[at.row].clear();
    d.flags[at.row] = fmt::kRowDeleted;
    storeData(g.layout(), d, p);
  }
}

void TableWriter::refuseIndex(const RealIndex& index, const std::string& why) const {
  // TRANSLATORS: the second %s is "an index over text in the sort order %s, whose keys this
  // program cannot write"; the third is the index's name.
  throw Error(ErrorKind::Refused,
              words(tr_("The change cannot be written: table '%s' has %s (index '%s')."),
                    table_.def.name.c_str(), why.c_str(), index.name.c_str()));
}

void TableWriter::checkIndexable(const std::vector<Value>& values) {
  for (const auto& idx : table_.realIndexes) {
    std::string why;
    if (!indexKey(table_, idx, values, &why)) refuseIndex(idx, why);
  }
}

RowPointer TableWriter::append(const std::vector<Assigned>& values, std::vector<Value>* stored,
                               bool keepAutoNumbers) {
  const auto& cols = table_.def.columns;
  refuseAppend(pages_, table_);
  for (const auto& a : values) refuseAssigned(table_, a.column);
  std::vector<Value> all(cols.size());
  for (const auto& a : values) all.at(a.column) = a.value;
  std::uint32_t nextAuto = table_.nextAutoNumber;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (!(table_.places[i].flags & fmt::kColAutoLong) || cols[i].kind != Kind::Long) continue;
    const std::int64_t* kept = keepAutoNumbers ? all[i].as<std::int64_t>() : nullptr;
    if (!kept) {
      all[i] = Value(std::int64_t{++nextAuto});
    } else if (*kept > static_cast<std::int64_t>(nextAuto) && *kept <= INT32_MAX) {
      nextAuto = static_cast<std::uint32_t>(*kept);
    }
  }
  // Encode with long values inline first; move them out if the row gets too big.
  Geometry g = geo(pages_);
  const std::size_t maxRow = g.ps - g.offsetsAt() - 2;
  ByteVec bytes;
  RawRow raw;
  for (std::size_t limit : {std::size_t{512}, std::size_t{0}}) {
    raw = emptyRow(table_);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto& c = cols[i];
      if (c.kind == Kind::Boolean) {
        auto b = all[i].as<bool>();
        setBoolean(raw, table_, i,
                   b ? *b : (all[i].as<std::int64_t>() && *all[i].as<std::int64_t>()));
      } else if (all[i].isNull()) {
        setField(raw, table_, i, std::nullopt);
      } else if (c.kind == Kind::Memo || c.kind == Kind::Ole) {
        setField(raw, table_, i, encodeLong(i, all[i], limit));
      } else {
        setField(raw, table_, i, encodeScalar(table_, i, all[i], cp_));
      }
    }
    bytes = buildRow(table_, raw);
    if (bytes.size() <= maxRow) break;
    if (limit == 0) throw Error(tr_("The record is too large."));
  }
  checkIndexable(all);
  RowPointer at = placeRow(bytes, 0);
  for (const auto& idx : table_.realIndexes)
    indexInsert(idx, leafEntry(*indexKey(table_, idx, all, nullptr), at));
  table_.nextAutoNumber = nextAuto;
  ++table_.def.rowCount;
  changed_ = true;
  written_.push_back(at);
  if (stored) *stored = storedValues(raw, std::move(all));
  return at;
}

void TableWriter::update(RowPointer at, const std::vector<Assigned>& expected,
                         const std::vector<Assigned>& values, std::vector<Value>* stored) {
  for (const auto& a : values) refuseAssigned(table_, a.column);
  Geometry g = geo(pages_);
  const auto& cols = table_.def.columns;
  StoredRow sr = readRow(pages_, table_, at);
  RawRow raw = parseRow(table_, sr.bytes);
  std::vector<Value> before = rowValues(raw);
  for (const auto& e : expected)
    if (before.at(e.column) != e.value)
      throw Error(ErrorKind::Changed, tr_("Row cannot be located for updating. Some values may "
                                          "have been changed since it was last "
                                          "read."));
  std::vector<Value> after = before;
  for (const auto& a : values) after.at(a.column) = a.value;
  if (after == before) {
    if (stored) *stored = std::move(before);
    return;
  }
  std::vector<const RealIndex*> touched;
  for (const auto& idx : table_.realIndexes) {
    for (const IndexColumn& ic : idx.columns) {
      bool hit = false;
      for (const auto& a : values)
        if (a.column == ic.column && before[a.column] != after[a.column]) hit = true;
      if (hit) {
        touched.push_back(&idx);
        break;
      }
    }
  }
  std::vector<ByteVec> oldLongs;
  for (const auto& a : values) {
    const auto& c = cols.at(a.column);
    if (before[a.column] == after[a.column]) continue;
    if (c.kind == Kind::Boolean) {
      auto b = a.value.as<bool>();
      setBoolean(raw, table_, a.column, b && *b);
    } else if (a.value.isNull()) {
      if (c.kind == Kind::Memo || c.kind == Kind::Ole)
        if (auto f = field(raw, table_, a.column)) oldLongs.push_back(*f);
      setField(raw, table_, a.column, std::nullopt);
    } else if (c.kind == Kind::Memo || c.kind == Kind::Ole) {
      if (auto f = field(raw, table_, a.column)) oldLongs.push_back(*f);
      setField(raw, table_, a.column, encodeLong(a.column, a.value, 512));
    } else {
      setField(raw, table_, a.column, encodeScalar(table_, a.column, a.value, cp_));
    }
  }
  ByteVec bytes = buildRow(table_, raw);
  const std::size_t maxRow = g.ps - g.offsetsAt() - 2;
  if (bytes.size() > maxRow) {
    for (const auto& a : values) {
      const auto& c = cols.at(a.column);
      if ((c.kind == Kind::Memo || c.kind == Kind::Ole) && !a.value.isNull())
        setField(raw, table_, a.column, encodeLong(a.column, a.value, 0));
    }
    bytes = buildRow(table_, raw);
    if (bytes.size() > maxRow) throw Error(tr_("The record is too large."));
  }
  for (const auto* idx : touched) {
    std::string why;
    if (!indexKey(table_, *idx, after, &why) || !indexKey(table_, *idx, before, &why))
      refuseIndex(*idx, why);
  }
  // Keys of the touched indexes, checked for duplicates before any page changes.
  for (const auto* idx : touched) {
    ByteVec oldEntry = leafEntry(*indexKey(table_, *idx, before, nullptr), at);
    indexRemove(*idx, oldEntry);
    indexInsert(*idx, leafEntry(*indexKey(table_, *idx, after, nullptr), at));
  }
  // Rewrite in place when the page has room, else move the row behind a pointer.
  ByteVec& wp = pages_.edit(sr.where.page, Pages::kData);
  DataRows d = parseData(g.layout(), wp);
  std::size_t used = dataUsed(g.layout(), d) - d.rows[sr.where.row].size() + bytes.size();
  if (used <= g.ps) {
    d.rows[sr.where.row] = bytes;
    storeData(g.layout(), d, wp);
  } else {
    bool firstMove = sr.where == at;
    if (!firstMove) {
      d.rows[sr.where.row].clear();
      d.flags[sr.where.row] = fmt::kRowDeleted;
      storeData(g.layout(), d, wp);
    }
    pages_.openDataPage.erase(table_.def.definitionPage);
    RowPointer to = placeRow(bytes, fmt::kRowDeleted);  // reached only through the pointer
    ByteVec& ap = pages_.edit(at.page, Pages::kData);
    DataRows ad = parseData(g.layout(), ap);
    ad.rows[at.row] = ByteVec(4);
    set32(ad.rows[at.row], 0, pointer(to));
    ad.flags[at.row] = fmt::kRowLookup;
    storeData(g.layout(), ad, ap);
  }
  for (const auto& f : oldLongs) freeLong(f);
  changed_ = true;
  written_.push_back(at);
  if (stored) *stored = storedValues(raw, std::move(after));
}

void TableWriter::finish() {
  if (!changed_) return;
  const fmt::Layout& layout = geo(pages_).layout();
  ByteVec& p = pages_.edit(table_.def.definitionPage, Pages::kDefinition);
  set32(p, layout.tdefRowCount, table_.def.rowCount);
  set32(p, layout.tdefAutoNumber, table_.nextAutoNumber);
  // Each index's second statistic counts the distinct keys it was given; like Access, a
  // removal leaves it be (the first is a row count only a compaction sets).
  for (std::size_t i = 0; i < newKeys_.size(); ++i) {
    const std::size_t at = layout.tdefRealIndexStats + i * layout.realIndexStatsSize + 4;
    if (newKeys_[i] && at + 4 <= p.size()) set32(p, at, get32(p, at) + newKeys_[i]);
  }
  newKeys_.clear();
  changed_ = false;
}

}  // namespace mdb::wr
