#include "mdb/format/long_value.h"

#include <algorithm>

#include "mdb/format/format.h"
#include "mdb/format/page.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// Long value field: 0 4 length (low 30 bits) and kind (top 2 bits), 4 4 data pointer,
// 8 4 stamp, 12.. inline data. A chained row starts with the 4-byte pointer to the next.
constexpr std::size_t kPointer = 4;
constexpr std::size_t kInlineData = 12;
constexpr std::size_t kChainHeader = 4;

}  // namespace

ByteView LongValueReader::rowAt(std::uint32_t pointer) {
  std::uint32_t page = fmt::pointerPage(pointer);
  if (page == 0 || page >= pageCount_)
    throw Corrupt(tr_("a long value points past the end of the file"));
  if (page != loaded_) {
    loaded_ = 0xFFFFFFFF;
    read_(page, page_);
    loaded_ = page;
  }
  DataPage dp(page_, layout_);
  if (dp.type() != fmt::kPageData) throw Corrupt(tr_("a long value page has the wrong type"));
  std::size_t row = fmt::pointerRow(pointer);
  if (row >= dp.rowCount()) throw Corrupt(tr_("a long value names a row its page does not have"));
  return dp.row(row);
}

void LongValueReader::read(ByteView field, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint32_t head = field.u32(0);
  std::size_t length = head & fmt::kLongLengthMask;
  if (head & fmt::kLongInline) {
    ByteView data = field.sub(kInlineData, length);
    out.assign(data.data(), data.data() + data.size());
    return;
  }
  // A value cannot be longer than the pages that could hold it.
  if (length > static_cast<std::uint64_t>(pageCount_) * layout_.pageSize)
    throw Corrupt(tr_("a long value claims more bytes than the file holds"));
  std::uint32_t pointer = field.u32(kPointer);
  if (head & fmt::kLongSingle) {
    ByteView row = rowAt(pointer);
    if (row.size() < length) throw Corrupt(tr_("a long value is shorter than its length"));
    out.assign(row.data(), row.data() + length);
    return;
  }
  if ((head & ~fmt::kLongLengthMask) != 0) throw Corrupt(tr_("a long value has an unknown kind"));
  out.reserve(length);
  // Each link holds at least one byte, so a sound chain has at most `length` links.
  for (std::size_t links = 0; out.size() < length; ++links) {
    if (pointer == 0 || links > length) throw Corrupt(tr_("a long value chain is broken"));
    ByteView row = rowAt(pointer);
    if (row.size() < kChainHeader) throw Corrupt(tr_("a long value chain is broken"));
    std::uint32_t next = row.u32(0);
    std::size_t take = std::min(row.size() - kChainHeader, length - out.size());
    if (take == 0) throw Corrupt(tr_("a long value chain is broken"));
    out.insert(out.end(), row.data() + kChainHeader, row.data() + kChainHeader + take);
    pointer = next;
  }
}

}  // namespace mdb
