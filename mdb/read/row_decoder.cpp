/*
 * Turns the stored bytes of a row into calls on a RowSink, column by column. The constructor
 * settles where each column's bytes lie and which action converts them; decode then walks that
 * plan, tests the null mask, cuts the bytes out, checks them against the row's bounds and
 * dispatches. The buffers text_ and scratch_ are reused across columns and rows, so text handed to
 * the sink from them holds only during the call.
 */
#include "mdb/read/row_decoder.h"

#include <algorithm>

#include "mdb/format/codec.h"
#include "mdb/read/complex.h"
#include "mdb/words.h"

namespace mdb {

RowDecoder::RowDecoder(const StoredTable& table, Format format, const fmt::Layout& layout,
                       const Codepage& codepage, const PageReader& longPages,
                       std::uint32_t filePages, std::shared_ptr<const ComplexValues> complex)
    : table_(table),
      format_(format),
      codepage_(codepage),
      width_(layout.rowCountSize),
      hasVar_(table.varColumns > 0),
      longValues_(longPages, filePages, layout),
      complex_(std::move(complex)) {
  // The places RowSplitter finds columns at, with what each column's bytes become.
  plan_.reserve(table.def.columns.size());
  for (std::size_t c = 0; c < table.def.columns.size(); ++c) {
    const Column& col = table.def.columns[c];
    const ColumnPlace& p = table.places[c];
    ColumnPlan a{Action::Other, !col.fixed, p.number, p.varIndex, 0, 0};
    if (col.fixed) {
      // fixedOffset counts from behind the row's leading column count: with a width of 2 and an
      // offset of 4, the column starts at byte 6.
      a.at = width_ + p.fixedOffset;
      a.size = fixedSize(col.kind, p.byteLength);
    }
    switch (col.kind) {
      case Kind::Complex:
        a.action = Action::Complex;
        break;
      case Kind::Boolean:
        a.action = Action::Flag;
        break;
      case Kind::Text:
        a.action = Action::Text;
        break;
      case Kind::Memo:
        a.action = Action::Memo;
        break;
      case Kind::Ole:
        a.action = Action::Ole;
        break;
      default:
        break;
    }
    // Stored wrapped, in the row's variable part whatever its kind (booleans too).
    if (p.calculated) a.action = Action::Calculated;
    // Pushed in definition order, so a plan's index is also the column number the sink is given.
    plan_.push_back(a);
  }
}

void RowDecoder::decode(ByteView row, RowSink& sink) {
  const RowFrame frame(row, width_, hasVar_);
  const std::size_t vars = frame.varCount();
  const std::size_t varLimit = frame.dataEnd();
  const std::uint8_t* data = row.data();
  for (std::size_t c = 0; c < plan_.size(); ++c) {
    const ColumnPlan& p = plan_[c];
    const bool present = frame.present(p.number);
    // Must come before the null test: a clear bit means false here, not null. A calculated boolean
    // carries Action::Calculated and so takes the ordinary path below.
    if (p.action == Action::Flag) {  // booleans live in the null mask
      sink.value(c, Value(present));
      continue;
    }
    ByteView bytes;
    if (!present) {
      sink.null(c);
      continue;
    }
    if (!p.variable) {
      // Being inside the row is not enough; the column must also end by dataEnd. With varLimit 20,
      // 8 bytes at 14 are refused even in a longer row.
      if (!row.has(p.at, p.size) || p.at + p.size > varLimit)
        throw Corrupt(tr_("a fixed column lies outside its row"));
      bytes = ByteView(data + p.at, p.size);
    } else if (hasVar_ && p.index < vars) {
      // A column ends where the next entry starts, so the last one reads the entry after it.
      // Offsets 10 and 16 give 6 bytes; equal offsets give an empty value, which is not null.
      const std::size_t start = frame.checkedVarOffset(p.index);
      const std::size_t end = frame.checkedVarOffset(p.index + 1u);
      if (start > end || end > varLimit)
        throw Corrupt(tr_("a variable column lies outside its row"));
      bytes = ByteView(data + start, end - start);
    } else {  // added after the row was written
      sink.null(c);
      continue;
    }
    switch (p.action) {
      case Action::Text: {
        const std::span<const std::uint8_t> b = bytes.span();
        // Text with the FF FE prefix, or of another format, goes through appendText below instead.
        if (format_ == Format::Jet4 && !(b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)) {
          // Plain UCS-2, the common form: straight into the sink, or a buffer kept from row
          // to row.
          const std::size_t need = ucs2Utf8Capacity(b.size());
          bool ascii = true;
          // The worst-case size is asked for, since the real length is known only once the text is
          // written; textWritten then reports it.
          if (char* room = sink.textRoom(c, need)) {
            const char* end = writeUcs2Utf8(b, room, &ascii);
            sink.textWritten(c, static_cast<std::size_t>(end - room), ascii);
            break;
          }
          // The size of text_ is room here, not the text's length, which `end` gives. Growth at
          // least doubles: 100 bytes asked for 120 become 200.
          if (text_.size() < need) text_.resize(std::max(need, 2 * text_.size()));
          const char* end = writeUcs2Utf8(b, text_.data());
          sink.text(c,
                    std::string_view(text_.data(), static_cast<std::size_t>(end - text_.data())));
          break;
        }
        text_.clear();
        appendText(b, format_, &codepage_, text_);
        sink.text(c, text_);
        break;
      }
      case Action::Memo:
        // The stored bytes are gathered in scratch_ first and converted into text_ after, as a
        // memo may lie outside its row.
        longValues_.read(bytes, scratch_);
        text_.clear();
        appendText(scratch_, format_, &codepage_, text_);
        sink.text(c, text_);
        break;
      case Action::Ole:
        longValues_.read(bytes, scratch_);
        sink.value(c, Value(Bytes{scratch_}));
        break;
      case Action::Calculated:
        calculated(c, bytes, sink);
        break;
      case Action::Complex:
        complex(c, bytes, sink);
        break;
      // Flag is named only to complete the switch; decode has already moved on for it.
      case Action::Flag:
      case Action::Other:
        other(c, bytes, sink);
        break;
    }
  }
}

void RowDecoder::calculated(std::size_t c, ByteView bytes, RowSink& sink) {
  const Column& col = table_.def.columns[c];
  sink.put(c, col.kind,
           decodeCalculatedField(col, bytes, longValues_, scratch_, format_, codepage_));
}

// The row holds just a 32-bit key. A key without an entry reads as null, as does every key when no
// ComplexValues was given.
void RowDecoder::complex(std::size_t c, ByteView bytes, RowSink& sink) {
  const std::string* values = complex_ ? complex_->find(c, bytes.u32(0)) : nullptr;
  if (values)
    sink.value(c, Value(*values));
  else
    sink.null(c);
}

void RowDecoder::other(std::size_t c, ByteView bytes, RowSink& sink) {
  const Column& col = table_.def.columns[c];
  sink.value(c, decodeInline(col.kind, bytes, col.scale, format_, codepage_));
}

}  // namespace mdb
