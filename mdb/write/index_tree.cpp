// The index tree: inserting and removing entries, and splitting pages as they fill.

#include "mdb/write/table_writer.h"

#include <algorithm>
#include <set>

#include "mdb/error.h"
#include "mdb/format/page.h"
#include "mdb/words.h"
#include "mdb/write/page_access.h"

namespace mdb::wr {

void TableWriter::indexInsert(const RealIndex& index, ByteVec entry) {
  Geometry g = geo(pages_);
  const ByteVec key = keyOf(entry);
  const bool unique = index.unique();
  bool keyNull = true;
  {
    // A key is null when every column's flag says so.
    std::size_t at = 0;
    (void)at;
    keyNull =
        std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
  }
  if (index.primary && keyNull)
    throw Error(tr_("Index or primary key cannot contain a Null value."));
  if ((index.flags & 0x02) && keyNull) return;

  auto duplicate = []() {
    throw Error(
        tr_("The changes you requested to the table were not successful because they would create "
            "duplicate values in the index, primary key, or relationship."));
  };
  // Recursive insert; returns the pieces (last entry, page) that take `pg`'s place in its
  // parent, left to right. Pages are edited in their parsed form, held by `pages_` until the
  // write ends. A node bounds each child by the child's last entry and reaches its last
  // child either through its last entry or, as other writers lay trees out, through its
  // tail page; both forms are kept as found.
  using Pieces = std::vector<std::pair<ByteVec, std::uint32_t>>;
  std::function<Pieces(std::uint32_t, bool, int)> insert = [&](std::uint32_t pg, bool isRoot,
                                                               int depth) -> Pieces {
    if (depth > 32) damaged(tr_("an index is too deep"));
    IndexPage* cur = &pages_.index(pg);
    bool atEnd = false;  // the entry lands after every other on the level's last page
    if (cur->type == 3) {
      if (cur->entries.empty() && cur->tail == 0) damaged(tr_("an index node is empty"));
      // The child another reader's search for this entry descends to.
      std::size_t i = 0;
      while (i < cur->entries.size() && nodeKey(cur->entries[i]) < entry) ++i;
      const bool viaTail = i == cur->entries.size() && cur->tail != 0;
      if (i == cur->entries.size() && !viaTail) --i;  // past the last entry: it grows
      const std::uint32_t child = viaTail ? cur->tail : nodeChild(cur->entries[i]);
      Pieces res = insert(child, false, depth + 1);
      cur = &pages_.index(pg);
      atEnd = cur->next == 0 && (viaTail || i + 1 == cur->entries.size());
      if (viaTail) {
        if (res.size() == 1) return {{res[0].first, pg}};  // the tail bounds nothing above
        for (std::size_t k = 0; k + 1 < res.size(); ++k)
          cur->entries.push_back(nodeEntry(res[k].first, res[k].second));
        cur->tail = res.back().second;
      } else {
        ByteVec bound = nodeEntry(res[0].first, res[0].second);
        if (res.size() == 1 && bound == cur->entries[i]) return {{lastOf(pg), pg}};
        cur->entries[i] = std::move(bound);
        for (std::size_t k = 1; k < res.size(); ++k)
          cur->entries.insert(cur->entries.begin() + static_cast<std::ptrdiff_t>(i + k),
                              nodeEntry(res[k].first, res[k].second));
      }
    } else {
      auto pos = std::lower_bound(cur->entries.begin(), cur->entries.end(), entry);
      atEnd = cur->next == 0 && pos == cur->entries.end();
      auto sameKey = [&](const ByteVec& e) {
        return e.size() == entry.size() && std::equal(key.begin(), key.end(), e.begin());
      };
      if (unique && !keyNull) {
        if (pos != cur->entries.end() && sameKey(*pos)) duplicate();
        if (pos != cur->entries.begin() && sameKey(*(pos - 1))) duplicate();
        if (pos == cur->entries.begin() && cur->prev) {
          const IndexPage& pv = pages_.index(cur->prev);
          if (!pv.entries.empty() && sameKey(pv.entries.back())) duplicate();
        }
        if (pos == cur->entries.end() && cur->next) {
          const IndexPage& nx = pages_.index(cur->next);
          if (!nx.entries.empty() && sameKey(nx.entries.front())) duplicate();
        }
      }
      // A key the index did not hold counts in its statistics.
      bool known = (pos != cur->entries.end() && sameKey(*pos)) ||
                   (pos != cur->entries.begin() && sameKey(*(pos - 1)));
      if (!known && pos == cur->entries.begin() && cur->prev) {
        const IndexPage& pv = pages_.index(cur->prev);
        known = !pv.entries.empty() && sameKey(pv.entries.back());
        cur = &pages_.index(pg);
      }
      if (!known && pos == cur->entries.end() && cur->next) {
        const IndexPage& nx = pages_.index(cur->next);
        known = !nx.entries.empty() && sameKey(nx.entries.front());
        cur = &pages_.index(pg);
      }
      pos = std::lower_bound(cur->entries.begin(), cur->entries.end(), entry);
      cur->entries.insert(pos, entry);
      if (!known) {
        const auto n = static_cast<std::size_t>(&index - table_.realIndexes.data());
        if (newKeys_.size() < table_.realIndexes.size()) newKeys_.resize(table_.realIndexes.size());
        if (n < newKeys_.size()) ++newKeys_[n];
      }
    }
    pages_.indexChanged(pg);
    if (indexFits(g.layout(), *cur)) return {{lastOf(pg), pg}};
    return split(pg, isRoot, atEnd);
  };
  insert(index.firstPage, true, 0);
}

// The last entry under `pg`: the bound its parent's entry must hold.
ByteVec TableWriter::lastOf(std::uint32_t pg) {
  std::function<std::optional<ByteVec>(std::uint32_t, int)> last =
      [&](std::uint32_t n, int depth) -> std::optional<ByteVec> {
    if (depth > 32) damaged(tr_("an index is too deep"));
    const IndexPage& ip = pages_.index(n);
    if (ip.type == fmt::kPageIndexLeaf) {
      if (ip.entries.empty()) return std::nullopt;
      return ip.entries.back();
    }
    if (ip.tail != 0)
      if (auto t = last(ip.tail, depth + 1)) return t;
    const IndexPage& again = pages_.index(n);
    if (again.entries.empty()) return std::nullopt;
    return nodeKey(again.entries.back());
  };
  auto k = last(pg, 0);
  if (!k) damaged(tr_("an index page is empty"));
  return *k;
}

// Splits the overfull page `pg` in two halves of about equal stored bytes, or, when the
// entry went to the end of the level's last page, keeps all but that entry. A root keeps
// its page and gets the halves as children; another page gets a new right sibling. A
// node's tail, if any, goes with its right half, where its last entries are.
std::vector<std::pair<ByteVec, std::uint32_t>> TableWriter::split(std::uint32_t pg, bool isRoot,
                                                                  bool atEnd) {
  Geometry g = geo(pages_);
  IndexPage whole = pages_.index(pg);
  const std::size_t n = whole.entries.size();
  if (n < 2) throw Error("Internal error: an index entry does not fit a page.");
  const std::size_t prefix = sharedPrefix(g.layout(), whole);
  std::size_t total = indexBytes(g.layout(), whole), acc = 0, cut = 0;
  auto stored = [&](std::size_t i) { return whole.entries[i].size() - (i > 0 ? prefix : 0); };
  while (cut < n && 2 * (acc + stored(cut)) <= total) acc += stored(cut++);
  cut = std::clamp<std::size_t>(cut, 1, n - 1);
  IndexPage left = whole, right = whole;
  if (atEnd) {
    // Rows appended in key order: the left page stays full, as a fresh load would leave it.
    left.entries.assign(whole.entries.begin(), whole.entries.end() - 1);
    if (indexFits(g.layout(), left)) cut = n - 1;
  }
  left.entries.assign(whole.entries.begin(),
                      whole.entries.begin() + static_cast<std::ptrdiff_t>(cut));
  right.entries.assign(whole.entries.begin() + static_cast<std::ptrdiff_t>(cut),
                       whole.entries.end());
  left.tail = 0;
  if (!indexFits(g.layout(), left) || !indexFits(g.layout(), right))
    throw Error("Internal error: an index page cannot be split.");
  if (isRoot) {
    std::uint32_t l = pages_.allocate(), r = pages_.allocate();
    left.prev = 0, left.next = r;
    right.prev = l, right.next = 0;
    IndexPage root;
    root.type = 3;
    root.owner = whole.owner;
    root.level = static_cast<std::uint8_t>(whole.level + 1);
    pages_.setIndex(l, std::move(left));
    pages_.setIndex(r, std::move(right));
    // A tree that reaches its last child through the tail keeps doing so.
    root.entries = {nodeEntry(lastOf(l), l)};
    if (whole.tail != 0)
      root.tail = r;
    else
      root.entries.push_back(nodeEntry(lastOf(r), r));
    pages_.setIndex(pg, std::move(root));
    return {{lastOf(pg), pg}};
  }
  std::uint32_t r = pages_.allocate();
  right.prev = pg;
  left.next = r;
  if (whole.next) {
    pages_.index(whole.next).prev = r;
    pages_.indexChanged(whole.next);
  }
  pages_.setIndex(r, std::move(right));
  pages_.setIndex(pg, std::move(left));
  return {{lastOf(pg), pg}, {lastOf(r), r}};
}

// Removes `entry`, found from the root as a reader searches for it; where it was the last
// under a child, the node's bound for that child becomes the child's new last entry, as
// Access and other writers keep it (a bound left standing past the child's last entry still
// finds every row, but such a node is not one Access makes). A page left empty leaves the
// tree: its parent drops it and its neighbours close ranks (the page itself stays in the
// file, unused, as a deleted row's space does, until Access compacts the bank); a root left
// empty becomes an empty leaf, as a new index's. An entry the search does not reach, in a
// tree another writer laid out otherwise, is looked for along the leaves.
void TableWriter::indexRemove(const RealIndex& index, const ByteVec& entry) {
  // Returns nullopt when `entry` is not under `pg`; else, as insert does, the pieces that
  // take `pg`'s place in its parent (a bound grown longer can split a node), none when the
  // parent's bound stands, or kGone when `pg` left the tree.
  using Pieces = std::vector<std::pair<ByteVec, std::uint32_t>>;
  const Pieces kGone = {{ByteVec{}, 0}};
  auto gone = [&](const Pieces& p) { return p.size() == 1 && p[0].second == 0; };
  auto unlink = [&](std::uint32_t pg) {
    IndexPage& ip = pages_.index(pg);
    const std::uint32_t prev = ip.prev, next = ip.next;
    ip.prev = ip.next = 0;
    pages_.indexChanged(pg);
    if (prev) {
      pages_.index(prev).next = next;
      pages_.indexChanged(prev);
    }
    if (next) {
      pages_.index(next).prev = prev;
      pages_.indexChanged(next);
    }
  };
  Geometry g = geo(pages_);
  std::function<std::optional<Pieces>(std::uint32_t, bool, int)> remove =
      [&](std::uint32_t pg, bool isRoot, int depth) -> std::optional<Pieces> {
    if (depth > 32) damaged(tr_("an index is too deep"));
    IndexPage* cur = &pages_.index(pg);
    if (cur->type != 3) {
      auto it = std::lower_bound(cur->entries.begin(), cur->entries.end(), entry);
      if (it == cur->entries.end() || *it != entry) return std::nullopt;
      cur->entries.erase(it);
      pages_.indexChanged(pg);
      if (cur->entries.empty()) {
        if (isRoot) return Pieces{};
        unlink(pg);
        return kGone;
      }
      return Pieces{{lastOf(pg), pg}};
    }
    std::size_t i = 0;
    while (i < cur->entries.size() && nodeKey(cur->entries[i]) < entry) ++i;
    const bool viaTail = i == cur->entries.size();
    if (viaTail && cur->tail == 0) return std::nullopt;
    const std::uint32_t child = viaTail ? cur->tail : nodeChild(cur->entries[i]);
    std::optional<Pieces> res = remove(child, false, depth + 1);
    if (!res || res->empty()) return res;
    cur = &pages_.index(pg);
    if (gone(*res)) {
      if (!viaTail) {
        cur->entries.erase(cur->entries.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (!cur->entries.empty()) {
        cur->tail = nodeChild(cur->entries.back());
        cur->entries.pop_back();
      } else {
        cur->tail = 0;
      }
      pages_.indexChanged(pg);
      if (cur->entries.empty() && cur->tail == 0) {
        if (!isRoot) {
          unlink(pg);
          return kGone;
        }
        cur->type = fmt::kPageIndexLeaf;
        cur->level = 0;
        return Pieces{};
      }
      return Pieces{{lastOf(pg), pg}};
    }
    if (viaTail) {
      if (res->size() == 1) return Pieces{{(*res)[0].first, pg}};
      for (std::size_t k = 0; k + 1 < res->size(); ++k)
        cur->entries.push_back(nodeEntry((*res)[k].first, (*res)[k].second));
      cur->tail = res->back().second;
    } else {
      ByteVec bound = nodeEntry((*res)[0].first, (*res)[0].second);
      if (res->size() == 1 && bound == cur->entries[i]) return Pieces{};
      cur->entries[i] = std::move(bound);
      for (std::size_t k = 1; k < res->size(); ++k)
        cur->entries.insert(cur->entries.begin() + static_cast<std::ptrdiff_t>(i + k),
                            nodeEntry((*res)[k].first, (*res)[k].second));
    }
    pages_.indexChanged(pg);
    if (indexFits(g.layout(), *cur)) return Pieces{{lastOf(pg), pg}};
    return split(pg, isRoot, false);
  };
  if (remove(index.firstPage, true, 0)) return;
  for (std::uint32_t pg = leftmostLeaf(pages_, index.firstPage); pg != 0;) {
    IndexPage& ip = pages_.index(pg);
    auto it = std::find(ip.entries.begin(), ip.entries.end(), entry);
    if (it != ip.entries.end()) {
      ip.entries.erase(it);
      pages_.indexChanged(pg);
      return;
    }
    pg = ip.next;
  }
}

}  // namespace mdb::wr
