// Shared page helpers of the writer: rows found by pointer, index pages parsed through the
// write's cache, page reads for the format's parsers. Every offset is the format's
// (format/format.h); a write changes a definition's row count, last auto-number and index
// statistics only.

#include "mdb/write/pages.h"

#include <algorithm>
#include <set>

#include "mdb/error.h"
#include "mdb/format/page.h"
#include "mdb/words.h"
#include "mdb/write/page_access.h"

namespace mdb::wr {

[[noreturn]] void damaged(const std::string& what) {
  throw Corrupt(what);
}

Geometry geo(Pages& p) {
  return {p.format() == Format::Jet4, p.pageSize()};
}

// ---- data pages ----

ByteVec rowBytesInWrite(Pages& pages, RowPointer r) {
  Geometry g = geo(pages);
  if (r.page == 0 || r.page >= pages.pageCount())
    damaged(tr_("a row pointer leads outside the file"));
  DataRows d = parseData(g.layout(), pages.read(r.page));
  if (r.row >= d.rows.size()) damaged(tr_("a row pointer names a missing row"));
  return d.rows[r.row];
}

// ---- index pages ----

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root) {
  Geometry g = geo(pages);
  std::uint32_t pg = root;
  for (int depth = 0; depth < 32; ++depth) {
    const ByteVec& p = pages.read(pg);
    if (p[0] == fmt::kPageIndexLeaf) return pg;
    if (p[0] != fmt::kPageIndexNode)
      damaged(tr_("an index points to a page that is not an index page"));
    IndexPage ip = parseIndex(g.layout(), p);
    if (ip.entries.empty() && ip.tail == 0) damaged(tr_("an index node is empty"));
    pg = ip.entries.empty() ? ip.tail : nodeChild(ip.entries.front());
  }
  damaged(tr_("an index is too deep"));
}

// ---- table definitions ----

// Page reads for the reader's parsers, through this write's cache.
PageReader pageReader(Pages& pages) {
  return [&pages](std::uint32_t n, std::span<std::uint8_t> out) {
    const ByteVec& p = pages.read(n);
    std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
  };
}

}  // namespace mdb::wr
