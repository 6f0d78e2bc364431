#pragma once
// A data page (rows of one table, or long values) seen through its row slot table.
// Every row's bounds are checked against the page, so a damaged slot gives Corrupt.
// The writer edits pages through the same view: slot entries, free space and rows are
// laid out here once.

#include <cstdint>
#include <span>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/format.h"

namespace mdb {

struct RowSlot {
  std::uint16_t raw = 0;  // the stored slot entry, flags included
  std::size_t start = 0;  // first byte of the row in the page
  std::size_t end = 0;    // one past its last byte
  bool deleted() const { return (raw & fmt::kRowDeleted) != 0; }
  bool lookup() const { return (raw & fmt::kRowLookup) != 0; }
};

class DataPage {
 public:
  // REQUIRES: page.size() == layout.pageSize; the page's bytes stay as they are while the
  // view lives (the row count is read once).
  DataPage(std::span<const std::uint8_t> page, const fmt::Layout& layout)
      : page_(page),
        layout_(layout),
        slots_(page_.u16(layout.dataRowCount)),
        slotsFit_(page_.has(layout.dataRowOffsets, 2 * slots_)) {}

  std::uint8_t type() const { return page_.u8(0); }
  std::uint32_t owner() const { return page_.u32(4); }  // table definition page
  std::uint16_t freeSpace() const { return page_.u16(2); }
  // Number of row slots; throws Corrupt when the slot table would not fit the page.
  std::size_t rowCount() const;
  // Slot `row` with its bounds. REQUIRES: row < rowCount()
  RowSlot slot(std::size_t row) const;
  // The bytes of a row. REQUIRES: row < rowCount()
  ByteView row(std::size_t row) const;
  ByteView bytes() const { return page_; }

  // Offset of the slot entry of `row`; slotOffset(rowCount()) is the first byte after them.
  std::size_t slotOffset(std::size_t row) const { return layout_.dataRowOffsets + 2 * row; }

 private:
  ByteView page_;
  const fmt::Layout& layout_;
  std::size_t slots_;  // the stored row count, read once
  bool slotsFit_;      // whether that many slot entries fit the page
};

// A row's place: data page and slot, as a data pointer stores them (page << 8 | slot).
struct RowPointer {
  std::uint32_t page = 0;
  std::uint8_t row = 0;
  bool operator==(const RowPointer&) const = default;
};
inline std::uint32_t pointer(RowPointer r) {
  return r.row | (r.page << 8);
}
inline RowPointer fromPointer(std::uint32_t v) {
  return {fmt::pointerPage(v), fmt::pointerRow(v)};
}

// A data page's rows in a form to edit: each slot's flags and bytes, in slot order.
struct DataRows {
  std::vector<std::uint16_t> flags;
  std::vector<ByteVec> rows;
};

// The page's rows, their bounds checked as DataPage checks them. Throws Corrupt.
DataRows parseData(const fmt::Layout& layout, const ByteVec& page);
// Bytes the slot table and rows of `d` take, the header included.
std::size_t dataUsed(const fmt::Layout& layout, const DataRows& d);
// Writes `d` into `page` (keeping its header), rows packed from the page end.
// REQUIRES: dataUsed(layout, d) <= layout.pageSize.
void storeData(const fmt::Layout& layout, const DataRows& d, ByteVec& page);
// Starts an empty data page of `owner`'s rows (a table's definition page; 0 with
// `longValues` for a page of long values).
void startDataPage(const fmt::Layout& layout, ByteVec& page, std::uint32_t owner,
                   bool longValues = false);
// Whether `page` is a data page holding rows of the table defined at `definitionPage`.
bool ownsRows(const ByteVec& page, std::uint32_t definitionPage);
// A data or long value page is full when it cannot take a row of `leastRow` bytes; its
// bit in the free-space map is cleared then.
bool pageFull(const fmt::Layout& layout, const ByteVec& page, std::size_t leastRow);
inline constexpr std::size_t kLeastLongValueRow = 1;

}  // namespace mdb
