// Shared page helpers of the writer.
//
// On-disk structures this file reads and writes (offsets in bytes; J3 = Jet 3, J4 = Jet 4):
//
// Data page / long value page:     J3   J4
//   type 0x01                       0    0
//   free space                      2    2
//   owner definition page / "LVAL"  4    4
//   row count                       8   12
//   row offsets (2 each)           10   14
//   offset flags: 0x8000 deleted, 0x4000 the row holds a 4-byte pointer to its new place.
//   Rows fill the page from its end: row i ends where row i-1 starts.
//
// Table definitions are read by readTableDef (offsets in format.h); a write changes only
// the row count and the last auto-number given.
//
// Index page (0x03 node, 0x04 leaf):  J3    J4
//   owner definition page             4     4
//   previous / next / tail page     8/12/16 12/16/20
//   shared prefix length          20 (1)  24 (2)
//   level (0 on leaves)              21    26
//   entry-start bitmap             0x16  0x1B
//   first entry                    0xF8 0x1E0
//   Leaf entry: key, 3-byte page (big-endian), 1-byte row. Node entry: the last leaf entry
//   of the child, then the child's page (4 bytes, big-endian).

#include "mdb/write/pages.h"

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
#include "mdb/write/page_edit.h"

namespace mdb::wr {

[[noreturn]] void damaged(const std::string& what) {
  throw Error("The database file is damaged: " + what + ".");
}

Geometry geo(Pages& p) {
  return {p.format() == Format::Jet4, p.pageSize()};
}

// ---- data pages ----

DataRows dataRows(const Geometry& g, const ByteVec& p) {
  try {
    return parseData(g.layout(), p);
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
}

ByteVec rowAt(Pages& pages, RowPointer r) {
  Geometry g = geo(pages);
  if (r.page == 0 || r.page >= pages.pageCount()) damaged("a row pointer leads outside the file");
  DataRows d = dataRows(g, pages.read(r.page));
  if (r.row >= d.rows.size()) damaged("a row pointer names a missing row");
  return d.rows[r.row];
}

// ---- index pages ----

IndexPage indexRows(const Geometry& g, const ByteVec& p) {
  try {
    return parseIndex(g.layout(), p);
  } catch (const Corrupt& e) {
    damaged(e.what());
  }
}

std::uint32_t leftmostLeaf(Pages& pages, std::uint32_t root) {
  Geometry g = geo(pages);
  std::uint32_t pg = root;
  for (int depth = 0; depth < 32; ++depth) {
    const ByteVec& p = pages.read(pg);
    if (p[0] == fmt::kPageIndexLeaf) return pg;
    if (p[0] != fmt::kPageIndexNode) damaged("an index points to a page that is not an index page");
    IndexPage ip = indexRows(g, p);
    if (ip.entries.empty() && ip.tail == 0) damaged("an index node is empty");
    pg = ip.entries.empty() ? ip.tail : nodeChild(ip.entries.front());
  }
  damaged("an index is too deep");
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
