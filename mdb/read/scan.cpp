/*
 * Walks a table's data pages in the order given and passes each live row to a callback as
 * undecoded bytes. The shorter scanRows only looks up the page list; readRows puts a RowDecoder in
 * the callback, so rows reach the sink one at a time. An exception from a bad page ends the walk
 * after earlier rows were already delivered.
 */
#include "mdb/read/scan.h"

#include "mdb/catalog/database_impl.h"
#include "mdb/format/page.h"
#include "mdb/read/complex.h"
#include "mdb/read/row_decoder.h"
#include "mdb/rows.h"
#include "mdb/words.h"

namespace mdb {
namespace {

using fmt::kMaxRowsPerPage;

}  // namespace

void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::function<void(std::uint32_t, ByteView)>& f) {
  scanRows(db, table, db.tablePages(table), f);
}

void scanRows(const DatabaseImpl& db, const StoredTable& table,
              const std::vector<std::uint32_t>& pages,
              const std::function<void(std::uint32_t, ByteView)>& f) {
  const fmt::Layout& L = db.layout();
  const PageSource source = db.source();
  std::vector<std::uint8_t> other(L.pageSize);
  db.pager().forEachPage(pages, [&](std::uint32_t number, std::span<const std::uint8_t> page) {
    const DataPage dp(page, L);
    // A listed page of another type or owner is passed over, and returning true moves the walk on
    // to the next one.
    if (dp.type() != fmt::kPageData || dp.owner() != table.def.definitionPage) return true;
    const std::size_t rows = dp.rowCount();
    // Rows are addressed by an 8-bit slot number; more slots cannot be real, and their
    // locators would name other rows.
    if (rows > kMaxRowsPerPage)
      throw Corrupt(tr_("a data page holds more rows than can be addressed"));
    for (std::size_t i = 0; i < rows; ++i) {
      const RowSlot s = dp.slot(i);
      if (s.deleted()) continue;
      // Slot 3 of page 5 gives (5 << 8) | 3 = 1283.
      const std::uint32_t locator = (number << 8) | static_cast<std::uint32_t>(i);
      const ByteView row = dp.bytes().sub(s.start, s.end - s.start);
      if (s.lookup()) {
        // A moved row keeps the locator of this slot, not of the place its bytes now lie.
        f(locator, followMoved(source, row.u32(0), other));
      } else {
        f(locator, row);
      }
    }
    return true;
  });
}

void readRows(const DatabaseImpl& db, const StoredTable& table, TableSink& sink) {
  RowDecoder decoder(table, db.format(), db.layout(), db.codepage(), db.pageReader(),
                     db.pageCount(), readComplexValues(db, table));
  scanRows(db, table, [&](std::uint32_t, ByteView row) {
    decoder.decode(row, sink);
    sink.endRow();
  });
}

}  // namespace mdb
