#include "mdb/format/page.h"

namespace mdb {

std::size_t DataPage::rowCount() const {
  if (!slotsFit_) throw Corrupt("a data page has too many rows");
  return slots_;
}

RowSlot DataPage::slot(std::size_t row) const {
  RowSlot s;
  s.raw = page_.u16(slotOffset(row));
  s.start = s.raw & fmt::kRowOffsetMask;
  s.end = row == 0 ? page_.size() : (page_.u16(slotOffset(row - 1)) & fmt::kRowOffsetMask);
  std::size_t table = slotOffset(rowCount());
  if (s.start < table || s.end > page_.size() || s.start > s.end) {
    // A deleted row may have been squeezed to nothing; only live rows must be sound.
    if (s.deleted()) {
      s.start = s.end = table;
      return s;
    }
    throw Corrupt("a row lies outside its page");
  }
  return s;
}

ByteView DataPage::row(std::size_t row) const {
  RowSlot s = slot(row);
  return page_.sub(s.start, s.end - s.start);
}

}  // namespace mdb
