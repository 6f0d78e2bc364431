/*
 * Walks a table's pages in batches and turns them into rows. forEachPage reads the pages and
 * passes them on one at a time; scanRows keeps the table's own data pages and resolves their live
 * slots to row bytes; readRows decodes those bytes into a sink. Page and row bytes lie in buffers
 * that are reused as the walk goes on, so a callback must copy what it wants to keep.
 */
#include "mdb/read/scan.h"

#include <memory>

#include "mdb/catalog/database_impl.h"
#include "mdb/format/page.h"
#include "mdb/read/complex.h"
#include "mdb/read/row_decoder.h"
#include "mdb/rows.h"

namespace mdb {
namespace {

using fmt::kMaxRowsPerPage;
// Pages read with one call: 128 KB of 4 KB pages.
constexpr std::size_t kRunPages = 32;
// Over a share, runs read at once: one wait on the server for up to 1 MB.
constexpr std::size_t kRunsTogether = 8;

}  // namespace

void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::function<void(std::uint32_t, ByteView)>& f) {
  scanRows(db, table, db.tablePages(table), f);
}

bool forEachPage(
    const DatabaseImpl& db, const std::vector<std::uint32_t>& pages,
    const std::function<bool(std::uint32_t number, std::span<const std::uint8_t> page)>& f) {
  const std::size_t P = db.layout().pageSize;
  const std::size_t together = db.file().directIo() ? kRunsTogether : 1;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(together * kRunPages * P);
  std::vector<PageFile::Piece> runs;
  for (std::size_t i = 0; i < pages.size();) {
    runs.clear();
    for (std::size_t used = 0; i < pages.size() && runs.size() < together;) {
      // Pages 5, 6, 7, 9 give a run of three and then a run of one.
      std::size_t n = 1;  // consecutive pages, the common case, in one read
      while (n < kRunPages && i + n < pages.size() && pages[i + n] == pages[i] + n) ++n;
      // The run's last page has its highest number, so this check covers the whole run.
      if (!db.hasPage(pages[i + n - 1]))
        throw Corrupt("a page number lies past the end of the file");
      runs.push_back({std::uint64_t{pages[i]} * P, {buffer.get() + used, n * P}});
      used += n * P;
      i += n;
    }
    db.readRuns(runs);
    // Page numbers are recovered from the offset: a run starting at 5 * P with k = 2 is page 7.
    for (const PageFile::Piece& run : runs)
      for (std::size_t k = 0; k < run.out.size() / P; ++k)
        if (!f(static_cast<std::uint32_t>(run.offset / P + k), run.out.subspan(k * P, P)))
          return false;
  }
  return true;
}

void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::vector<std::uint32_t>& pages,
              const std::function<void(std::uint32_t, ByteView)>& f) {
  const fmt::Layout& L = db.layout();
  const PageSource source = db.source();
  std::vector<std::uint8_t> other(L.pageSize);
  forEachPage(db, pages, [&](std::uint32_t number, std::span<const std::uint8_t> page) {
    const DataPage dp(page, L);
    // Pages of another type or owner are passed over, not treated as damage.
    if (dp.type() != fmt::kPageData || dp.owner() != table.def.definitionPage) return true;
    const std::size_t rows = dp.rowCount();
    // Rows are addressed by an 8-bit slot number; more slots cannot be real, and their
    // locators would name other rows.
    if (rows > kMaxRowsPerPage) throw Corrupt("a data page holds more rows than can be addressed");
    for (std::size_t i = 0; i < rows; ++i) {
      const RowSlot s = dp.slot(i);
      if (s.deleted()) continue;
      // Slot 3 of page 5 gives 5 * 256 + 3 = 1283.
      const std::uint32_t locator = (number << 8) | static_cast<std::uint32_t>(i);
      const ByteView row = dp.bytes().sub(s.start, s.end - s.start);
      if (s.lookup()) {
        // A moved row's slot holds a data pointer in its first four bytes; the row keeps this
        // slot's locator, not that of the place it moved to.
        f(locator, followMoved(source, row.u32(0), other));
      } else {
        f(locator, row);
      }
    }
    return true;
  });
}

void readRows(const DatabaseImpl& db, const StoredTable& table, TableSink& sink) {
  // One decoder serves every row, so the column plan is worked out once.
  RowDecoder decoder(table, db.format(), db.layout(), db.codepage(), db.pageReader(),
                     db.pageCount(), readComplexValues(db, table));
  scanRows(db, table, [&](std::uint32_t, ByteView row) {
    decoder.decode(row, sink);
    sink.endRow();
  });
}

}  // namespace mdb
