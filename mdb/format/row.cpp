#include "mdb/format/row.h"

#include <cstdio>
#include <cstring>

#include "mdb/format/ace.h"
#include "mdb/format/codec.h"
#include "mdb/format/long_value.h"
#include "mdb/words.h"

namespace mdb {

// Row layout (w = 1 byte in Jet 3, 2 in Jet 4; n = the row's column count):
//   0            w   n, columns stored in this row (later columns read as null)
//   w            ..  fixed columns at their definition's fixed offsets
//   ..           ..  variable columns, back to back
//   then, counted from the row's end:
//   end - m      m   null mask, m = (n + 7) / 8, bit set = not null (booleans: the value)
//   -w           w   v, variable columns stored in this row
//   Jet 3 only:  j   jump table, j = (row length - 1) / 256 bytes: entry k is the first
//                    variable entry whose offset is at least (k + 1) * 256
//   -w * (v + 1)     offsets of variable columns 0 .. v-1 from the row start, last first,
//                    preceded by the end of the variable data (entry v)
// Tables without variable columns store neither v nor the offsets.

std::size_t fixedSize(Kind kind, std::size_t declared) {
  switch (kind) {
    case Kind::Boolean:
      return 0;
    case Kind::Byte:
      return 1;
    case Kind::Integer:
      return 2;
    case Kind::Long:
      return 4;
    case Kind::Single:
      return 4;
    case Kind::Currency:
    case Kind::Double:
    case Kind::DateTime:
      return 8;
    case Kind::ReplicationId:
      return 16;
    case Kind::Numeric:
      return 17;
    case Kind::Complex:
      return 4;
    case Kind::BigInt:
      return 8;
    case Kind::ExtendedDateTime:
      return fmt::kExtendedDateSize;
    default:
      return declared;
  }
}

RowFrame::RowFrame(ByteView row, std::size_t width, bool hasVar) : row_(row), width_(width) {
  const std::size_t w = width;
  const std::size_t len = row.size();
  columns_ = row.uN(0, w);
  std::size_t maskSize = (columns_ + 7) / 8;
  if (len < w + maskSize) throw Corrupt(tr_("a row is shorter than its null mask"));
  maskAt_ = len - maskSize;
  dataEnd_ = maskAt_;
  if (!hasVar) return;
  if (maskAt_ < w + w) throw Corrupt(tr_("a row is too short for its variable columns"));
  vars_ = row.uN(maskAt_ - w, w);
  if (w == 1) {
    jumps_ = (len - 1) / 256;
    if (jumps_ > sizeof jumpTable_) throw Corrupt(tr_("a row is longer than a page"));
    if (maskAt_ < 1 + jumps_) throw Corrupt(tr_("a row is too short for its jump table"));
    // Over the whole table, so the loop's bound is the array's own: bounded by jumps_,
    // GCC 12 at -O3 vectorizes it with a tail it believes writes past the table.
    for (std::size_t k = 0; k < sizeof jumpTable_; ++k)
      jumpTable_[k] = k < jumps_ ? row.u8(maskAt_ - 2 - k) : 0;
    entriesAt_ = maskAt_ - 1 - jumps_;  // entry i at entriesAt - 1 - i
    // The table is sized by the row's length; a last entry the offsets cannot reach is
    // a filler.
    if (entriesAt_ >= vars_ + 1 && (entriesAt_ - 1 - vars_) / 256 < jumps_) --jumps_;
  } else {
    entriesAt_ = maskAt_ - w;  // entry i at entriesAt - w * (i + 1)
  }
  if (entriesAt_ < w + w * (vars_ + 1)) throw Corrupt(tr_("a row's variable offsets overrun it"));
  dataEnd_ = entriesAt_ - w * (vars_ + 1);
}

std::size_t RowFrame::varOffset(std::size_t i) const {
  if (width_ == 2) return row_.u16(entriesAt_ - 2 * (i + 1));
  std::size_t off = row_.u8(entriesAt_ - 1 - i);
  for (std::size_t k = 0; k < jumps_; ++k)
    if (jumpTable_[k] <= i) off += 256;
  return off;
}

RowSplitter::RowSplitter(const StoredTable& t, const fmt::Layout& L)
    : width_(L.rowCountSize), hasVar_(t.varColumns > 0) {
  columns_.reserve(t.def.columns.size());
  for (std::size_t c = 0; c < t.def.columns.size(); ++c) {
    const Column& col = t.def.columns[c];
    const ColumnPlace& p = t.places[c];
    ColumnAt a{Place::Variable, p.number, p.varIndex, 0, 0};
    if (col.kind == Kind::Boolean && !p.calculated) {
      a.place = Place::Flag;
    } else if (col.fixed) {
      a.place = Place::Fixed;
      a.at = width_ + p.fixedOffset;
      a.size = fixedSize(col.kind, p.byteLength);
    }
    columns_.push_back(a);
  }
}

void RowSplitter::split(ByteView row, std::vector<Field>& out) const {
  const RowFrame frame(row, width_, hasVar_);
  const std::size_t v = frame.varCount();
  const std::size_t varLimit = frame.dataEnd();

  out.resize(columns_.size());
  Field* f = out.data();
  for (const ColumnAt& a : columns_) {
    *f = Field{};
    const bool present = frame.present(a.number);
    if (a.place == Place::Flag) {
      f->null = false;
      f->flag = present;
    } else if (!present) {
    } else if (a.place == Place::Fixed) {
      if (!row.has(a.at, a.size) || a.at + a.size > varLimit)
        throw Corrupt(tr_("a fixed column lies outside its row"));
      f->bytes = ByteView(row.data() + a.at, a.size);
      f->null = false;
    } else if (hasVar_ && a.index < v) {
      const std::size_t start = frame.checkedVarOffset(a.index);
      const std::size_t end = frame.checkedVarOffset(a.index + 1u);
      if (start > end || end > varLimit)
        throw Corrupt(tr_("a variable column lies outside its row"));
      f->bytes = ByteView(row.data() + start, end - start);
      f->null = false;
    }
    ++f;
  }
}

void appendText(const DecodeContext& ctx, const ColumnPlace&, std::span<const std::uint8_t> bytes,
                std::string& out) {
  appendText(bytes, ctx.format, &ctx.codepage, out);
}

std::string guidText(ByteView b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b.u32(0),
                b.u16(4), b.u16(6), b.u8(8), b.u8(9), b.u8(10), b.u8(11), b.u8(12), b.u8(13),
                b.u8(14), b.u8(15));
  return buf;
}

Decimal numericValue(ByteView b, std::uint8_t scale) {
  Decimal d;
  for (std::size_t i = 0; i < 4; ++i) d.magnitude[i] = b.u32(1 + 4 * i);
  d.scale = std::min<std::uint8_t>(scale, 38);
  d.negative = (b.u8(0) & 0x80) != 0;
  return d;
}

Value decodeInline(Kind kind, ByteView b, std::uint8_t scale, Format format, const Codepage& cp) {
  switch (kind) {
    case Kind::Byte:
      return Value(std::int64_t{b.u8(0)});
    case Kind::Integer:
      return Value(std::int64_t{static_cast<std::int16_t>(b.u16(0))});
    case Kind::Long:
      return Value(std::int64_t{static_cast<std::int32_t>(b.u32(0))});
    case Kind::Currency:
      return Value(Currency{static_cast<std::int64_t>(b.u64(0))});
    case Kind::Single: {
      float x;
      std::uint32_t bits = b.u32(0);
      std::memcpy(&x, &bits, 4);
      return Value(singleToDouble(x));
    }
    case Kind::Double:
    case Kind::DateTime: {
      double x;
      std::uint64_t bits = b.u64(0);
      std::memcpy(&x, &bits, 8);
      if (kind == Kind::DateTime) return Value(DateTime{x});
      return Value(x);
    }
    case Kind::Binary:
      return Value(Bytes{{b.data(), b.data() + b.size()}});
    case Kind::Text: {
      std::string s;
      appendText(b.span(), format, &cp, s);
      return Value(std::move(s));
    }
    case Kind::ReplicationId:
      return Value(guidText(b));
    case Kind::Numeric:
      return Value(numericValue(b, scale));
    case Kind::BigInt:
      return Value(static_cast<std::int64_t>(b.u64(0)));
    case Kind::ExtendedDateTime:
      return Value(extendedDate(b));
    case Kind::Complex:  // the key into the hidden table; readers show its values instead
      return Value(std::int64_t{b.u32(0)});
    case Kind::Memo:
    case Kind::Ole:
    case Kind::Boolean:
      break;
  }
  return Value();
}

namespace {

Value decodeCalculated(Kind kind, ByteView data, std::uint8_t scale, Format format,
                       const Codepage& cp) {
  switch (kind) {
    case Kind::Boolean:
      return data.size() == 0 ? Value() : Value(data.u8(0) != 0);
    case Kind::Numeric: {
      const std::optional<Decimal> d = calculatedNumeric(data);
      return d ? Value(*d) : Value();
    }
    case Kind::Text:
    case Kind::Memo: {
      std::string s;
      appendText(data.span(), format, &cp, s);
      return Value(std::move(s));
    }
    default:
      // Access writes a null as no data.
      return data.size() == 0 ? Value() : decodeInline(kind, data, scale, format, cp);
  }
}

}  // namespace

Value decodeCalculatedField(const Column& col, ByteView stored, LongValueReader& longValues,
                            std::vector<std::uint8_t>& scratch, Format format, const Codepage& cp) {
  if (col.kind != Kind::Memo)
    return decodeCalculated(col.kind, unwrapCalculated(stored), col.scale, format, cp);
  longValues.read(stored, scratch);
  return decodeCalculated(col.kind, unwrapCalculated(ByteView(scratch)), col.scale, format, cp);
}

Value decodeField(DecodeContext& ctx, const Column& col, const ColumnPlace& place, const Field& f) {
  if (place.calculated)
    return f.null ? Value()
                  : decodeCalculatedField(col, f.bytes, ctx.longValues, ctx.scratch, ctx.format,
                                          ctx.codepage);
  if (col.kind == Kind::Boolean) return Value(f.flag);
  if (f.null) return Value();
  switch (col.kind) {
    case Kind::Memo: {
      ctx.longValues.read(f.bytes, ctx.scratch);
      std::string s;
      appendText(ctx, place, ctx.scratch, s);
      return Value(std::move(s));
    }
    case Kind::Ole:
      ctx.longValues.read(f.bytes, ctx.scratch);
      return Value(Bytes{ctx.scratch});
    default:
      return decodeInline(col.kind, f.bytes, col.scale, ctx.format, ctx.codepage);
  }
}

}  // namespace mdb
