// Consistency check of a whole file: maps, row counts and every index against the rows.

#include "mdb/check/check.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "mdb/error.h"
#include "mdb/format/codec.h"
#include "mdb/format/page.h"
#include "mdb/names.h"
#include "mdb/pager/pager.h"
#include "mdb/words.h"
#include "mdb/write/page_access.h"
#include "mdb/write/table.h"

namespace mdb::check {

using namespace wr;  // the check reads through a write's pages, as the writer does

// ---- check ----

namespace {

// The largest files Access makes and opens: 1 GB in Jet 3, 2 GB in Jet 4 and ACE.
constexpr std::uint64_t kMostJet3Bytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMostJet4Bytes = std::uint64_t{2} << 30;

// The tree above the leaves: node entries in order, each an upper bound of its child
// and above everything in the child before it. Returns the first fault found.
std::optional<std::string> treeProblem(Pages& pages, std::uint32_t root) {
  Geometry g = geo(pages);
  std::function<std::optional<std::string>(std::uint32_t, int)> walk =
      [&](std::uint32_t pg, int depth) -> std::optional<std::string> {
    if (depth > 32) return tr_("the tree is too deep");
    if (pg == 0 || pg >= pages.pageCount()) return tr_("a node points outside the file");
    const ByteVec& p = pages.read(pg);
    if (p[0] == fmt::kPageIndexLeaf) return std::nullopt;
    if (p[0] != 3)
      return words(tr_("a node points to page %s, not an index page"), std::to_string(pg).c_str());
    IndexPage ip = parseIndex(g.layout(), p);
    ByteVec lowerBound;
    for (const auto& e : ip.entries) {
      if (e.size() < 9) return tr_("a node entry is cut short");
      const ByteVec key = nodeKey(e);
      if (!lowerBound.empty() && key <= lowerBound)
        return words(tr_("node page %s is out of order"), std::to_string(pg).c_str());
      std::uint32_t child = nodeChild(e);
      if (child == 0 || child >= pages.pageCount()) return tr_("a node points outside the file");
      IndexPage c = parseIndex(g.layout(), pages.read(child));
      if (!c.entries.empty()) {
        const ByteVec last =
            c.type == fmt::kPageIndexNode ? nodeKey(c.entries.back()) : c.entries.back();
        const ByteVec first =
            c.type == fmt::kPageIndexNode ? nodeKey(c.entries.front()) : c.entries.front();
        if (last > key)
          return words(tr_("page %s holds keys above its node entry"),
                       std::to_string(child).c_str());
        if (!lowerBound.empty() && first <= lowerBound)
          return words(tr_("page %s holds keys below its node entry's range"),
                       std::to_string(child).c_str());
      }
      if (auto bad = walk(child, depth + 1)) return bad;
      lowerBound = key;
    }
    if (ip.tail != 0) {
      // The last child, reached past every entry.
      if (ip.tail >= pages.pageCount()) return tr_("a node's tail points outside the file");
      IndexPage c = parseIndex(g.layout(), pages.read(ip.tail));
      if (!c.entries.empty() && !lowerBound.empty() &&
          (c.type == fmt::kPageIndexNode ? nodeKey(c.entries.front()) : c.entries.front()) <=
              lowerBound)
        return words(tr_("tail page %s holds keys below its node's entries"),
                     std::to_string(ip.tail).c_str());
      if (auto bad = walk(ip.tail, depth + 1)) return bad;
    }
    return std::nullopt;
  };
  try {
    return walk(root, 0);
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

// The search another reader makes for one leaf entry: from the root, at each node the
// first entry at or above it (a node entry bounds its child by the child's last entry),
// or the node's tail page when every entry lies below it; then the entry on that leaf.
// Nothing else is followed, so an entry that only a walk along the leaves reaches is
// lost to such readers.
class RootSearch {
 public:
  RootSearch(Pages& pages, std::uint32_t root) : pages_(pages), root_(root) {}
  bool finds(const ByteVec& entry) {
    std::uint32_t pg = root_;
    for (int depth = 0; depth < 32; ++depth) {
      const IndexPage* ip = page(pg);
      if (!ip) return false;
      if (ip->type == fmt::kPageIndexLeaf)
        return std::binary_search(ip->entries.begin(), ip->entries.end(), entry);
      auto it = std::find_if(ip->entries.begin(), ip->entries.end(), [&](const ByteVec& e) {
        return e.size() > 4 &&
               !std::lexicographical_compare(e.begin(), e.end() - 4, entry.begin(), entry.end());
      });
      pg = it != ip->entries.end() ? nodeChild(*it) : ip->tail;
      if (pg == 0) return false;
    }
    return false;
  }

 private:
  const IndexPage* page(std::uint32_t n) {
    auto it = cache_.find(n);
    if (it != cache_.end()) return it->second ? &*it->second : nullptr;
    std::optional<IndexPage> ip;
    if (n < pages_.pageCount()) {
      const ByteVec& p = pages_.read(n);
      if (p[0] == fmt::kPageIndexNode || p[0] == fmt::kPageIndexLeaf)
        ip = parseIndex(geo(pages_).layout(), p);
    }
    return cache_.emplace(n, std::move(ip)).first->second ? &*cache_.at(n) : nullptr;
  }

  Pages& pages_;
  std::uint32_t root_;
  std::map<std::uint32_t, std::optional<IndexPage>> cache_;

 public:
  template <class F>
  void forEachPage(F f) const {  // the index pages the searches passed through
    for (const auto& [n, ip] : cache_)
      if (ip) f(n);
  }
};

// The pages a long value's field leads to (none when it is kept in the row).
std::vector<std::uint32_t> longValuePages(Pages& pages, const ByteVec& f) {
  std::vector<std::uint32_t> out;
  if (f.size() < 12 || (get32(f, 0) & fmt::kLongInline)) return out;
  const bool chain = !(get32(f, 0) & fmt::kLongSingle);
  for (std::uint32_t ptr = get32(f, 4); ptr != 0 && out.size() < (1u << 20);) {
    RowPointer at = fromPointer(ptr);
    out.push_back(at.page);
    if (!chain) break;
    ByteVec row = rowBytesInWrite(pages, at);
    ptr = row.size() >= 4 ? get32(row, 0) : 0;
  }
  return out;
}

// An index key as the values of its columns, for messages.
std::string keyText(const StoredTable& t, const RealIndex& idx, const std::vector<Value>& values) {
  std::string out;
  for (const IndexColumn& ic : idx.columns) {
    if (!out.empty()) out += ", ";
    out += t.def.columns[ic.column].name + "=";
    if (values[ic.column].isNull())
      out += "null";
    else
      values[ic.column].appendText(out);
  }
  return out;
}

}  // namespace

std::vector<std::string> checkFile(PageFile& file, std::vector<std::string>* notes) {
  constexpr std::size_t kLostShown = 20;  // keys named per index; the rest are counted
  std::vector<std::string> problems;
  Pager pager(file);
  Pages pages(pager);
  Geometry g = geo(pages);
  std::vector<CatalogEntry> tables;
  try {
    tables = listTables(pages);
  } catch (const Error& e) {
    return {words(tr_("catalog: %s"), e.what())};
  }
  // Access takes names that differ only in case for one: other readers see one table only.
  {
    std::map<std::string, std::string> firstOf;
    for (const CatalogEntry& e : tables) {
      auto [it, fresh] = firstOf.emplace(nameKey(e.name), e.name);
      if (!fresh)
        problems.push_back(words(tr_("catalog: tables '%s' and '%s' have one name for Access, "
                                     "which sees only one of them"),
                                 it->second.c_str(), e.name.c_str()));
    }
  }
  // Owner of every data page, from the pages themselves: read through the pager in runs and
  // not kept, so that the check's memory does not grow with the file, and only as far as an
  // Access database can reach, so that a file made huge (sparse) is answered at once.
  const std::uint64_t most = g.layout().pageSize == 2048 ? kMostJet3Bytes : kMostJet4Bytes;
  const std::uint64_t size = std::uint64_t{pages.pageCount()} * g.layout().pageSize;
  if (size > most)
    problems.push_back(words(tr_("the file is %s MB long, more than the %s MB an Access database "
                                 "of its kind can be; Access refuses it, and nothing past that "
                                 "was checked"),
                             std::to_string(size >> 20).c_str(),
                             std::to_string(most >> 20).c_str()));
  std::map<std::uint32_t, std::vector<std::uint32_t>> dataPagesOf;
  const auto scanned = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(pages.pageCount(), most / g.layout().pageSize));
  constexpr std::uint32_t kPagesPerVisit = 1024;
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t from = 3; from < scanned; from += kPagesPerVisit) {
    // Holes of a sparse file hold no page of a table: passed over, a run of pages at a time.
    const auto next = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        file.dataFrom(std::uint64_t{from} * g.layout().pageSize) / g.layout().pageSize, scanned));
    if (next >= from + kPagesPerVisit) {
      from = next - kPagesPerVisit;
      continue;
    }
    numbers.clear();
    for (std::uint32_t pg = from; pg < scanned && pg - from < kPagesPerVisit; ++pg)
      numbers.push_back(pg);
    pager.forEachPage(numbers, [&](std::uint32_t pg, std::span<const std::uint8_t> p) {
      if (p[0] == fmt::kPageData &&
          std::memcmp(p.data() + fmt::kPageOwner, fmt::kLongValueOwner, 4) != 0)
        dataPagesOf[std::uint32_t{p[fmt::kPageOwner]} | std::uint32_t{p[fmt::kPageOwner + 1]} << 8 |
                    std::uint32_t{p[fmt::kPageOwner + 2]} << 16 |
                    std::uint32_t{p[fmt::kPageOwner + 3]} << 24]
            .push_back(pg);
      return true;
    });
  }
  const Codepage& cp = pages.codepage();
  std::set<std::uint32_t> inUse;  // pages the user tables' rows, definitions and indexes hold
  for (const CatalogEntry& e : tables) {
    const std::uint32_t page = e.definitionPage;
    // TRANSLATORS: the start of each report about a table.
    const std::string where = words(tr_("table '%s': "), e.name.c_str());
    try {
      StoredTable t = tableInWriteAt(pages, page, e.name);
      inUse.insert(page);
      auto owned = mapPages(pages, t.usedPagesPointer);
      std::set<std::uint32_t> ownedSet(owned.begin(), owned.end());
      for (auto pg : dataPagesOf[page])
        if (!ownedSet.count(pg)) {
          // A page with live rows outside the map hides them from every reader.
          DataRows d = parseData(g.layout(), pages.read(pg));
          bool live = false;
          for (std::size_t i = 0; i < d.rows.size(); ++i)
            if (!(d.flags[i] & fmt::kRowDeleted)) live = true;
          if (live)
            problems.push_back(where + words(tr_("data page %s holds rows but is missing from "
                                                 "the table's page map"),
                                             std::to_string(pg).c_str()));
        }
      for (auto pg : owned) {
        if (pg >= pages.pageCount()) {
          problems.push_back(where + words(tr_("the page map names page %s past the end of the "
                                               "file"),
                                           std::to_string(pg).c_str()));
          continue;
        }
        const ByteVec& p = pages.read(pg);
        if (!ownsRows(p, page))
          problems.push_back(where + words(tr_("the page map names page %s, which is not one of "
                                               "its data pages"),
                                           std::to_string(pg).c_str()));
      }
      // A page marked as having room must be one of the table's and able to take a row.
      const std::size_t least = buildRow(t, emptyRow(t)).size();
      for (auto pg : mapPages(pages, t.freePagesPointer)) {
        if (!ownedSet.count(pg))
          problems.push_back(where + words(tr_("the free-space map names page %s, which is not "
                                               "in the table's page map"),
                                           std::to_string(pg).c_str()));
        else if (pg < pages.pageCount() && pageFull(g.layout(), pages.read(pg), least) && notes)
          notes->push_back(where + words(tr_("the free-space map names page %s, which has no "
                                             "room for another row"),
                                         std::to_string(pg).c_str()));
      }
      auto rows = rowsInWrite(pages, t);
      for (const auto& r : rows) inUse.insert({r.at.page, r.where.page});
      if (rows.size() != t.def.rowCount)
        problems.push_back(where + words(tr_("the definition records %s rows, the pages hold %s"),
                                         std::to_string(t.def.rowCount).c_str(),
                                         std::to_string(rows.size()).c_str()));
      std::vector<std::vector<Value>> values;
      for (const auto& r : rows) {
        RawRow raw = parseRow(t, r.bytes);
        std::vector<Value> v;
        for (std::size_t c = 0; c < t.def.columns.size(); ++c)
          v.push_back(columnValue(pages, t, raw, c, cp));
        values.push_back(std::move(v));
      }
      // Long value pages: in the page map of their column, where the definition lists one.
      for (std::size_t column = 0; column < t.def.columns.size(); ++column) {
        const Column& c = t.def.columns[column];
        if (c.kind != Kind::Memo && c.kind != Kind::Ole) continue;
        const LongValueMaps* maps = nullptr;
        for (const auto& m : t.longValueMaps)
          if (m.column == t.places[column].number && m.usedPages && m.freePages) maps = &m;
        std::set<std::uint32_t> mapped, held;
        if (maps) {
          auto u = mapPages(pages, maps->usedPages);
          mapped.insert(u.begin(), u.end());
        }
        for (const auto& r : rows) {
          auto f = field(parseRow(t, r.bytes), t, column);
          if (!f) continue;
          for (auto pg : longValuePages(pages, *f)) {
            inUse.insert(pg);
            held.insert(pg);
          }
        }
        if (!maps) continue;
        for (auto pg : held)
          if (!mapped.count(pg))
            problems.push_back(where + words(tr_("long value page %s of column '%s' is missing "
                                                 "from the column's page map"),
                                             std::to_string(pg).c_str(), c.name.c_str()));
        for (auto pg : mapPages(pages, maps->freePages)) {
          if (!mapped.count(pg))
            problems.push_back(where + words(tr_("the free-space map of column '%s' names page "
                                                 "%s, which is not in the column's page map"),
                                             c.name.c_str(), std::to_string(pg).c_str()));
          else if (pg < pages.pageCount() &&
                   pageFull(g.layout(), pages.read(pg), kLeastLongValueRow) && notes)
            notes->push_back(where + words(tr_("the free-space map of column '%s' names page %s, "
                                               "which has no room for another value"),
                                           c.name.c_str(), std::to_string(pg).c_str()));
        }
      }
      for (const auto& idx : t.realIndexes) {
        std::vector<std::pair<ByteVec, RowPointer>> expect;
        bool encodable = true;
        for (std::size_t i = 0; i < rows.size() && encodable; ++i) {
          auto k = indexKey(t, idx, values[i], nullptr);
          if (!k) {
            encodable = false;
            break;
          }
          bool allNull =
              std::all_of(k->begin(), k->end(), [](std::uint8_t b) { return b == 0 || b == 0xFF; });
          if ((idx.flags & fmt::kIdxIgnoreNulls) && allNull) continue;
          expect.emplace_back(leafEntry(*k, rows[i].at), rows[i].at);
        }
        auto found = indexEntries(pages, idx);
        if (auto bad = treeProblem(pages, idx.firstPage))
          problems.push_back(where + words(tr_("index '%s': %s"), idx.name.c_str(), bad->c_str()));
        std::vector<ByteVec> foundEntries;
        for (auto& [k, at] : found) foundEntries.push_back(leafEntry(k, at));
        if (!std::is_sorted(foundEntries.begin(), foundEntries.end()))
          problems.push_back(where + words(tr_("index '%s' is out of order"), idx.name.c_str()));
        if (!encodable) {
          if (found.size() != expect.size() && found.size() != rows.size() && !(idx.flags & 0x02))
            problems.push_back(where + words(tr_("index '%s' holds %s entries for %s rows"),
                                             idx.name.c_str(), std::to_string(found.size()).c_str(),
                                             std::to_string(rows.size()).c_str()));
          continue;
        }
        std::vector<ByteVec> want;
        for (auto& [e, at] : expect) want.push_back(e);
        std::sort(want.begin(), want.end());
        std::vector<ByteVec> have = foundEntries;
        std::sort(have.begin(), have.end());
        if (want != have)
          problems.push_back(where + words(tr_("index '%s' does not match the rows (%s entries, "
                                               "%s expected)"),
                                           idx.name.c_str(), std::to_string(have.size()).c_str(),
                                           std::to_string(want.size()).c_str()));
        // Every row's entry must be reached from the root, as other readers look it up.
        RootSearch search(pages, idx.firstPage);
        std::size_t lost = 0;
        for (std::size_t i = 0, e = 0; i < rows.size() && e < expect.size(); ++i) {
          if (expect[e].second != rows[i].at) continue;  // a null key the index leaves out
          if (!search.finds(expect[e].first) && ++lost <= kLostShown)
            problems.push_back(where + words(tr_("index '%s': key %s is not found from the "
                                                 "index root"),
                                             idx.name.c_str(), keyText(t, idx, values[i]).c_str()));
          ++e;
        }
        if (lost > kLostShown)
          problems.push_back(where + words(tr_("index '%s': %s more keys are not found from the "
                                               "index root"),
                                           idx.name.c_str(),
                                           std::to_string(lost - kLostShown).c_str()));
        search.forEachPage([&](std::uint32_t n) { inUse.insert(n); });
        if (idx.unique()) {
          for (std::size_t i = 1; i < want.size(); ++i)
            if (keyOf(want[i]) == keyOf(want[i - 1]) &&
                !std::all_of(want[i].begin(), want[i].end() - 4,
                             [](std::uint8_t b) { return b == 0 || b == 0xFF; }))
              problems.push_back(
                  where + words(tr_("unique index '%s' holds a duplicate key"), idx.name.c_str()));
        }
      }
    } catch (const Error& e) {
      problems.push_back(where + e.what());
    }
    // The next table's pages are its own: the check keeps one table's at a time.
    pages.forgetRead();
  }
  // The file's map of free pages covers the whole file and marks none of those in use.
  const ByteVec& p1 = pages.read(1);
  DataRows d1 = parseData(g.layout(), p1);
  if (p1[0] == fmt::kPageData && !d1.rows.empty() && d1.rows[0].size() >= fmt::kMapInlineBitmap &&
      d1.rows[0][0] == fmt::kMapInline) {
    const ByteVec& map = d1.rows[0];
    const std::uint64_t start = get32(map, fmt::kMapInlineStart),
                        end = start + (map.size() - fmt::kMapInlineBitmap) * 8;
    if (end < pages.pageCount())
      problems.push_back(words(tr_("the file's page map covers pages up to %s, the file has %s"),
                               std::to_string(end - 1).c_str(),
                               std::to_string(pages.pageCount()).c_str()));
    for (auto pg : inUse)
      if (pg >= start && pg < end &&
          (map[fmt::kMapInlineBitmap + (pg - start) / 8] >> ((pg - start) % 8) & 1))
        problems.push_back(words(tr_("page %s is in use but the file's page map marks it free"),
                                 std::to_string(pg).c_str()));
  }
  return problems;
}
}  // namespace mdb::check
