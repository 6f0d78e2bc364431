/*
 * Reads and rewrites data pages, whose slot table grows from the header while rows are packed down
 * from the page end. DataPage checks bounds for reading; for edits, parseData copies the rows out,
 * dataUsed measures them and storeData lays them out again. The free-space field written by
 * storeData and startDataPage is what pageFull later relies on.
 */
#include "mdb/format/page.h"

#include <algorithm>
#include <cstring>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {

std::size_t DataPage::rowCount() const {
  if (!slotsFit_) throw Corrupt(tr_("a data page has too many rows"));
  return slots_;
}

RowSlot DataPage::slot(std::size_t row) const {
  RowSlot s;
  s.raw = page_.u16(slotOffset(row));
  s.start = s.raw & fmt::kRowOffsetMask;
  // Slots store no length: a row ends where the previous slot's row starts, and row 0 ends at the
  // page end.
  s.end = row == 0 ? page_.size() : (page_.u16(slotOffset(row - 1)) & fmt::kRowOffsetMask);
  std::size_t table = slotOffset(rowCount());
  if (s.start < table || s.end > page_.size() || s.start > s.end) {
    // A deleted row may have been squeezed to nothing; only live rows must be sound.
    if (s.deleted()) {
      // An empty range just after the slot table lets row() and parseData handle this slot like
      // the others, yielding no bytes.
      s.start = s.end = table;
      return s;
    }
    throw Corrupt(tr_("a row lies outside its page"));
  }
  return s;
}

ByteView DataPage::row(std::size_t row) const {
  RowSlot s = slot(row);
  return page_.sub(s.start, s.end - s.start);
}

DataRows parseData(const fmt::Layout& layout, const ByteVec& p) {
  DataRows d;
  const DataPage page(p, layout);
  const std::size_t n = page.rowCount();
  for (std::size_t i = 0; i < n; ++i) {
    const RowSlot slot = page.slot(i);
    // Deleted rows are kept too, so each row's index stays equal to its slot number.
    d.flags.push_back(slot.raw & ~fmt::kRowOffsetMask);
    d.rows.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(slot.start),
                        p.begin() + static_cast<std::ptrdiff_t>(slot.end));
  }
  return d;
}

std::size_t dataUsed(const fmt::Layout& layout, const DataRows& d) {
  std::size_t n = layout.dataRowOffsets + 2 * d.rows.size();
  for (const auto& r : d.rows) n += r.size();
  return n;
}

void storeData(const fmt::Layout& layout, const DataRows& d, ByteVec& p) {
  if (dataUsed(layout, d) > layout.pageSize) throw Error("Internal error: a data page overflowed.");
  std::fill(p.begin() + static_cast<std::ptrdiff_t>(layout.dataRowOffsets), p.end(), 0);
  set16(p, layout.dataRowCount, static_cast<std::uint16_t>(d.rows.size()));
  // On a 4096-byte page, rows of 100 and 50 bytes start at 3996 and 3946. Storing in slot order is
  // what lets slot() derive each end from its predecessor.
  std::size_t pos = layout.pageSize;
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    pos -= d.rows[i].size();
    std::copy(d.rows[i].begin(), d.rows[i].end(), p.begin() + static_cast<std::ptrdiff_t>(pos));
    set16(p, layout.dataRowOffsets + 2 * i, static_cast<std::uint16_t>(pos | d.flags[i]));
  }
  set16(p, fmt::kPageFreeSpace,
        static_cast<std::uint16_t>(pos - (layout.dataRowOffsets + 2 * d.rows.size())));
}

// Leaves the row count and the rest of the page untouched, so the caller must supply a page where
// the count is already zero. With longValues a fixed marker replaces the owner.
void startDataPage(const fmt::Layout& layout, ByteVec& p, std::uint32_t owner, bool longValues) {
  p[0] = fmt::kPageData;
  p[1] = 0x01;
  if (longValues)
    std::memcpy(p.data() + fmt::kPageOwner, fmt::kLongValueOwner, 4);
  else
    set32(p, fmt::kPageOwner, owner);
  set16(p, fmt::kPageFreeSpace,
        static_cast<std::uint16_t>(layout.pageSize - layout.dataRowOffsets));
}

bool ownsRows(const ByteVec& p, std::uint32_t definitionPage) {
  return !p.empty() && p[0] == fmt::kPageData && get32(p, fmt::kPageOwner) == definitionPage;
}

// The extra 2 bytes pay for the new row's slot entry: a 1-byte row needs 3 free.
bool pageFull(const fmt::Layout& layout, const ByteVec& p, std::size_t leastRow) {
  return get16(p, layout.dataRowCount) >= fmt::kMaxRowsPerPage - 1 ||
         get16(p, fmt::kPageFreeSpace) < leastRow + 2;
}

}  // namespace mdb
