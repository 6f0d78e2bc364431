/*
 * Turns rows into raw parts and back, and single values into field bytes and back. To write, a
 * caller gets a RawRow from parseRow or emptyRow, passes the bytes encodeScalar makes to setField
 * (a Boolean goes to setBoolean), and hands the row to buildRow. To read, field picks a column's
 * bytes out of a parsed row and decodeScalar gives their value. The functions share no state: what
 * they need comes from the RawRow and the StoredTable passed in, and the same table must go with a
 * row throughout, since it says where a column lives.
 */
#include "mdb/format/row_encode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "mdb/error.h"
#include "mdb/format/codec.h"
#include "mdb/format/row.h"
#include "mdb/words.h"

// Row layout (offsets from the row's first byte; "end" is one past its last byte):
//
//   Jet 4                                  Jet 3
//   0      2  column count                 0      1  column count
//   2      n  fixed area                   1      n  fixed area
//   ...       variable values, in slot order
//   end-m-2-2v-2  2  end of variable data   end-m-1-j-v-1  1  end of variable data
//   end-m-2-2v    2v slot offsets, slot 0    end-m-1-j-v    v  slot offsets (low byte), slot 0
//                    nearest the end                          nearest the end
//                                          end-m-1-j      j  jump table: first slot at or
//                                                            past each 256-byte step
//   end-m-2   2  slot count                end-m-1    1  slot count
//   end-m     m  null mask, (columns+7)/8  end-m      m  null mask
//
// Jet 3 rows of n bytes carry (n-1)/256 jump entries. Without variable columns in the
// table a row holds only the count, the fixed area and the null mask.

namespace mdb {
namespace {

[[noreturn]] void corrupt() {
  throw Corrupt(tr_("a row is malformed"));
}

// Column 10 is bit 2 of byte 1. A number past the end of the mask reads as clear, so a short mask
// means null and not a read out of bounds.
bool bit(const ByteVec& mask, std::size_t n) {
  return n / 8 < mask.size() && (mask[n / 8] >> (n % 8)) & 1;
}
void setBit(ByteVec& mask, std::size_t n, bool on) {
  if (n / 8 >= mask.size()) mask.resize(n / 8 + 1, 0);
  if (on)
    mask[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
  else
    mask[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
}

// Grows the row so that column `number` and every slot of the table exist.
void widen(RawRow& row, const StoredTable& table, std::uint16_t number) {
  // A row may hold fewer columns than its table. With maxColumns 5 and a row of 3, the count
  // becomes 5; the added mask bits are zero, so the new columns read as null until set. Nothing
  // here shrinks, so a row wider than the table keeps its extra bytes.
  std::uint16_t cols = std::max<std::uint16_t>(table.maxColumns, number + 1);
  if (row.numCols < cols) row.numCols = cols;
  row.nullMask.resize((row.numCols + 7) / 8, 0);
  const std::size_t fixed = fixedAreaSize(table);
  if (row.fixedArea.size() < fixed) row.fixedArea.resize(fixed, 0);
  if (row.var.size() < table.varColumns) row.var.resize(table.varColumns);
}

bool isFixed(const ColumnPlace& place) {
  return (place.flags & fmt::kColFixed) != 0;
}

[[noreturn]] void mismatch(const Column& col) {
  throw Error(
      words(tr_("The value given for field '%s' is not of its data type."), col.name.c_str()));
}

// True becomes -1, with every bit set. A double passes if it is whole: 3.0 gives 3, while 3.5,
// infinity and NaN end in mismatch. The result is 64 bits wide; callers check the narrower range
// of their column.
std::int64_t asInteger(const Column& col, const Value& v) {
  if (auto i = v.as<std::int64_t>()) return *i;
  if (auto b = v.as<bool>()) return *b ? -1 : 0;
  if (auto d = v.as<double>()) {
    if (std::isfinite(*d) && *d == std::floor(*d)) return static_cast<std::int64_t>(*d);
  }
  mismatch(col);
}

// A date is taken as its count of days. A Boolean is refused here, unlike in asInteger.
double asDouble(const Column& col, const Value& v) {
  if (auto d = v.as<double>()) return *d;
  if (auto i = v.as<std::int64_t>()) return static_cast<double>(*i);
  if (auto t = v.as<DateTime>()) return t->days;
  mismatch(col);
}

// Gives the value's bytes in little-endian order whatever the host's own order, so the file does
// not depend on the machine that writes it.
template <class T>
ByteVec le(T v) {
  ByteVec out(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
  if constexpr (std::endian::native != std::endian::little) std::reverse(out.begin(), out.end());
  return out;
}

[[noreturn]] void tooLong(const Column& col) {
  throw Error(words(tr_("The field '%s' is too small to accept the amount of data you attempted "
                        "to add."),
                    col.name.c_str()));
}

// A decimal's text as Jet 4 stores it at `scale` digits after the point: a sign byte (0x80
// negative), then the unscaled magnitude in four 32-bit words, most significant first, each
// little-endian. Refuses text that is no decimal, that has more digits after the point
// than `scale` (unless they are zeros) or more in all than `precision`.
ByteVec numericBytes(const Column& col, std::string_view text, std::uint8_t precision,
                     std::uint8_t scale) {
  DecimalFault fault = DecimalFault::NotDecimal;
  const std::optional<ScaledDecimal> d = scaleDecimal(text, scale, &fault);
  if (!d && fault == DecimalFault::TooManyPlaces)
    throw Error(words(tr_("The value %s has more decimal places than field '%s' keeps (%d)."),
                      std::string(text).c_str(), col.name.c_str(), int(scale)));
  if (!d) mismatch(col);
  // The digits are counted after scaling, so the places the scale adds count too: "5" at scale 2
  // becomes 500, three digits, and does not fit a precision of 2.
  if (d->digits > precision)
    throw Error(words(tr_("The value %s is too large for field '%s' (%d digits)."),
                      std::string(text).c_str(), col.name.c_str(), int(precision)));
  ByteVec out(17, 0);
  out[0] = d->negative ? 0x80 : 0x00;
  // Keeps the order of the four words but turns the bytes within each. The magnitude is
  // big-endian, so the value 1 has its byte at i = 15, which lands at 1 + 12 + 0 = 13, the lowest
  // byte of the last word.
  for (std::size_t i = 0; i < 16; ++i) out[1 + i / 4 * 4 + (3 - i % 4)] = d->magnitude[i];
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works on the digits as text, so nothing is rounded through a double. The sign comes off, the
// parts around the point are joined and padded to the scale, and the result is turned to binary
// digit by digit. "-12.34" at scale 3 becomes the digits "12340": five digits, and a magnitude
// that ends in 30 34 hex.
std::optional<ScaledDecimal> scaleDecimal(std::string_view text, std::uint8_t scale,
                                          DecimalFault* fault) {
  auto refuse = [&](DecimalFault f) -> std::optional<ScaledDecimal> {
    if (fault) *fault = f;
    return std::nullopt;
  };
  ScaledDecimal d;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    d.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  // An empty text, a lone sign and a lone point end here, while "5." and ".5" pass.
  if (whole.empty() && fraction.empty()) return refuse(DecimalFault::NotDecimal);
  // A second point falls into the fraction and is refused here as a character that is no digit.
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') return refuse(DecimalFault::NotDecimal);
  while (fraction.size() > scale && fraction.back() == '0') fraction.remove_suffix(1);
  // Surplus zeros are gone by now: at scale 2, "1.500" has become 1.50 and passes, while "1.505"
  // is refused. The check also keeps the subtraction in the padding below from going under zero.
  if (fraction.size() > scale) return refuse(DecimalFault::TooManyPlaces);
  std::string digits(whole);
  digits += fraction;
  digits.append(scale - fraction.size(), '0');
  // Leading zeros do not count towards the precision; a text of zeros alone has 0 digits.
  const std::size_t lead = digits.find_first_not_of('0');
  d.digits = lead == std::string::npos ? 0 : digits.size() - lead;
  for (char c : digits) {
    unsigned carry = static_cast<unsigned>(c - '0');
    // Multiplies the 128-bit number by ten and adds the digit, from the lowest byte up. The carry
    // stays at 9 or less, and one left over after byte 0 means that the number needs more than 128
    // bits.
    for (int i = 15; i >= 0; --i) {
      const unsigned cur = d.magnitude[static_cast<std::size_t>(i)] * 10u + carry;
      d.magnitude[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(cur);
      carry = cur >> 8;
    }
    if (carry) return refuse(DecimalFault::TooLarge);
  }
  d.negative = d.negative && d.digits > 0;
  return d;
}

std::optional<std::array<std::uint8_t, 16>> guidFromText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> b{};
  std::size_t n = 0;
  // The four hyphens leave groups of 8, 4, 4, 4 and 12 digits. As these are even, a pair starting
  // at i neither crosses a hyphen nor runs past the end, and the 32 digits fill the 16 bytes
  // exactly.
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i++] != '-') return std::nullopt;
      continue;
    }
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return b;
}

// Takes the furthest end of a fixed column and not the sum of the lengths, so gaps between columns
// are counted. Columns of 4 bytes at offset 0 and 8 bytes at offset 6 need 14.
std::size_t fixedAreaSize(const StoredTable& table) {
  std::size_t n = 0;
  for (const ColumnPlace& p : table.places)
    if (isFixed(p)) n = std::max<std::size_t>(n, std::size_t{p.fixedOffset} + p.byteLength);
  return n;
}

// RowFrame finds the mask and the offsets from the row's end, and the parts are then copied out
// between them. The number of slots is the row's own and may differ from the table's varColumns,
// so users of var must check its size.
RawRow parseRow(const StoredTable& table, std::span<const std::uint8_t> row) {
  const std::size_t cw = table.format == Format::Jet4 ? 2 : 1;  // width of counts and offsets
  const std::size_t n = row.size();
  auto at = [&](std::size_t i) { return row.begin() + static_cast<std::ptrdiff_t>(i); };
  RawRow out;
  std::vector<std::size_t> starts;  // the last is the end of variable data
  try {
    const RowFrame frame(ByteView(row), cw, table.varColumns > 0);
    out.numCols = static_cast<std::uint16_t>(frame.columnCount());
    out.nullMask.assign(at(frame.maskAt()), row.end());
    // Without variable columns there is no offset table, and what lies between the count and the
    // mask is the fixed area.
    if (table.varColumns == 0) {
      out.fixedArea.assign(at(cw), at(frame.maskAt()));
      return out;
    }
    // Reads one offset more than there are slots: the extra one closes the last slot.
    for (std::size_t i = 0; i <= frame.varCount(); ++i) starts.push_back(frame.varOffset(i));
  } catch (const Corrupt&) {
    corrupt();
  }
  const std::size_t slots = starts.size() - 1;
  // Slot 0 begins where the fixed area ends, so this offset bounds the fixed area and must be
  // checked before the copy.
  if (starts[0] < cw || starts[0] > n) corrupt();
  out.fixedArea.assign(at(cw), at(starts[0]));
  out.var.resize(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    // Offsets may repeat but not fall, and must stay within the row. Offsets 10, 14, 14, 20 give
    // slots of 4, 0 and 6 bytes; a falling pair would make a range that ends before it begins.
    if (starts[i] > starts[i + 1] || starts[i + 1] > n) corrupt();
    out.var[i] = ByteVec(at(starts[i]), at(starts[i + 1]));
  }
  // An absent (null) slot has zero length; keep it empty, nullness lives in the mask.
  return out;
}

// Writes the parts front to back, noting where each slot starts, then adds the offsets and the
// mask in the layout of the format. Throws Error for a row past the format's size limit.
ByteVec buildRow(const StoredTable& table, const RawRow& row) {
  const bool jet4 = table.format == Format::Jet4;
  const std::size_t cw = jet4 ? 2 : 1;
  const std::size_t m = (row.numCols + 7) / 8;
  ByteVec out(cw, 0);
  out[0] = static_cast<std::uint8_t>(row.numCols);
  if (jet4) out[1] = static_cast<std::uint8_t>(row.numCols >> 8);
  out.insert(out.end(), row.fixedArea.begin(), row.fixedArea.end());
  ByteVec mask = row.nullMask;
  // The mask's length must follow from the column count, because the slot count before it is found
  // by going back that many bytes from the row's end.
  mask.resize(m, 0);
  if (table.varColumns == 0 && row.var.empty()) {
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
  }
  // Trailing absent slots need not be stored.
  std::size_t slots = row.var.size();
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < slots; ++i) {
    // The count and the fixed area are already in the output, so its size is the offset from the
    // row's first byte. An absent slot adds nothing and shares its start with the next one.
    starts.push_back(out.size());
    if (row.var[i]) out.insert(out.end(), row.var[i]->begin(), row.var[i]->end());
  }
  starts.push_back(out.size());  // end of variable data
  if (jet4) {
    // With two slots the tail is 8 bytes: the end of data at 0, slot 1 at 2, slot 0 at 4 and the
    // slot count at 6.
    ByteVec tail(2 * (slots + 1) + 2);
    // Reverse order: end of data first, slot 0 last (nearest the count).
    for (std::size_t i = 0; i <= slots; ++i)
      set16(tail, 2 * (slots - i), static_cast<std::uint16_t>(starts[i]));
    set16(tail, 2 * (slots + 1), static_cast<std::uint16_t>(slots));
    out.insert(out.end(), tail.begin(), tail.end());
    out.insert(out.end(), mask.begin(), mask.end());
    // Offsets were cut to 16 bits above. That loses nothing in a row that passes this check, since
    // no offset exceeds the row's size.
    if (out.size() > 0x1FFF) throw Error(tr_("The record is too large."));
    return out;
  }
  // Jet 3 holds the slot count in one byte.
  if (slots > 255) throw Error(tr_("The record is too large."));
  // The size of the finished row without its jump table: data so far, offsets, slot count and
  // mask.
  const std::size_t base = out.size() + (slots + 1) + 1 + m;
  std::size_t jumps = 0;
  // The jump table adds to the very length that sets its size, so the count is raised until it
  // agrees with itself. A base of 512 asks for 1 entry, then (512 + 1 - 1) / 256 = 2, and stays at
  // 2 for a row of 514 bytes.
  for (;;) {
    std::size_t need = (base + jumps - 1) / 256;
    if (need == jumps) break;
    jumps = need;
  }
  std::vector<std::uint8_t> offs(slots + 1), jump(jumps, 0xFF);
  for (std::size_t i = 0; i <= slots; ++i) {
    offs[i] = static_cast<std::uint8_t>(starts[i] & 0xFF);
    // Starts do not fall, so the first slot to reach a step is the one recorded. Starts of 20, 300
    // and 600 with two entries give 1 for step 256 and 2 for step 512. A step that no start
    // reaches keeps 0xFF.
    for (std::size_t j = 0; j < jumps; ++j)
      if (starts[i] >= 256 * (j + 1) && jump[j] == 0xFF) jump[j] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = slots + 1; i-- > 0;) out.push_back(offs[i]);
  for (std::size_t j = jumps; j-- > 0;) out.push_back(jump[j]);
  out.push_back(static_cast<std::uint8_t>(slots));
  out.insert(out.end(), mask.begin(), mask.end());
  if (out.size() > 0x7FF) throw Error(tr_("The record is too large."));
  return out;
}

// Has the full column count, fixed area and slots from the outset, so buildRow can take it as it
// is. With the mask clear, Booleans read as false.
RawRow emptyRow(const StoredTable& table) {
  RawRow r;
  r.numCols = table.maxColumns;
  r.fixedArea.assign(fixedAreaSize(table), 0);
  r.var.resize(table.varColumns);
  r.nullMask.assign((r.numCols + 7) / 8, 0);
  return r;
}

// Goes from the position in the definition to the column's number, which is what the mask is
// indexed by. For a Boolean the result is its value, not whether it has one.
bool present(const RawRow& row, const StoredTable& table, std::size_t column) {
  const std::uint16_t number = table.places.at(column).number;
  return number < row.numCols && bit(row.nullMask, number);
}

std::optional<ByteVec> field(const RawRow& row, const StoredTable& table, std::size_t column) {
  if (!present(row, table, column)) return std::nullopt;
  const ColumnPlace& p = table.places[column];
  if (isFixed(p)) {
    std::size_t end = std::size_t{p.fixedOffset} + p.byteLength;
    // The mask says present, but the row's fixed area stops before the column ends: treated as
    // null.
    if (end > row.fixedArea.size()) return std::nullopt;
    return ByteVec(row.fixedArea.begin() + p.fixedOffset,
                   row.fixedArea.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // A set mask bit with no slot behind it is an empty value, not null.
  if (p.varIndex >= row.var.size() || !row.var[p.varIndex]) return ByteVec{};
  return *row.var[p.varIndex];
}

void setField(RawRow& row, const StoredTable& table, std::size_t column,
              std::optional<ByteVec> bytes) {
  const ColumnPlace& p = table.places.at(column);
  // Must come before the copy below: it makes the fixed area long enough for the column's place.
  widen(row, table, p.number);
  setBit(row.nullMask, p.number, bytes.has_value());
  if (isFixed(p)) {
    // A null clears the column's old bytes to zero. Other values are padded or cut to the stored
    // length, so neighbouring columns are not touched.
    ByteVec b = bytes ? *bytes : ByteVec(p.byteLength, 0);
    b.resize(p.byteLength, 0);
    std::copy(b.begin(), b.end(), row.fixedArea.begin() + p.fixedOffset);
    return;
  }
  if (row.var.size() <= p.varIndex) row.var.resize(p.varIndex + 1);
  row.var[p.varIndex] = bytes ? std::move(bytes) : std::nullopt;
}

// The mask bit is the value itself, so no field bytes are written.
void setBoolean(RawRow& row, const StoredTable& table, std::size_t column, bool value) {
  const ColumnPlace& p = table.places.at(column);
  widen(row, table, p.number);
  setBit(row.nullMask, p.number, value);
}

ByteVec encodeScalar(const StoredTable& table, std::size_t column, const Value& v,
                     const Codepage* cp) {
  const Column& col = table.def.columns.at(column);
  const ColumnPlace& place = table.places.at(column);
  const Format format = table.format;
  switch (col.kind) {
    // Integers are converted at 64 bits and checked before they are narrowed, so 300 for a Byte is
    // refused instead of wrapping to 44.
    case Kind::Byte: {
      auto i = asInteger(col, v);
      if (i < 0 || i > 255) mismatch(col);
      return {static_cast<std::uint8_t>(i)};
    }
    case Kind::Integer: {
      auto i = asInteger(col, v);
      if (i < INT16_MIN || i > INT16_MAX) mismatch(col);
      return le(static_cast<std::int16_t>(i));
    }
    case Kind::Long: {
      auto i = asInteger(col, v);
      if (i < INT32_MIN || i > INT32_MAX) mismatch(col);
      return le(static_cast<std::int32_t>(i));
    }
    case Kind::BigInt:
      return le(asInteger(col, v));
    case Kind::Currency: {
      // A Currency goes through as its units, with no double between. Other numbers are scaled by
      // 10000 and rounded: 1.25 is stored as 12500.
      if (auto c = v.as<Currency>()) return le(c->units);
      return le(static_cast<std::int64_t>(std::llround(asDouble(col, v) * 10000.0)));
    }
    case Kind::Single:
      return le(static_cast<float>(asDouble(col, v)));
    case Kind::Double:
      return le(asDouble(col, v));
    case Kind::DateTime: {
      if (auto t = v.as<DateTime>()) return le(t->days);
      mismatch(col);
    }
    case Kind::Text: {
      auto s = v.as<std::string>();
      if (!s) mismatch(col);
      ByteVec out = encodeText(*s, format, place.compressedText, cp);
      // The Jet 4 limit counts two bytes per UTF-16 unit, whatever the encoded size. A byteLength
      // of 20 allows ten units, and compression does not make room for more. A byteLength of 0
      // sets no limit.
      std::size_t units = format == Format::Jet4 ? utf16Length(*s) * 2 : out.size();
      if (place.byteLength && units > place.byteLength) tooLong(col);
      return out;
    }
    case Kind::Binary: {
      auto b = v.as<Bytes>();
      if (!b) mismatch(col);
      if (place.byteLength && b->data.size() > place.byteLength) tooLong(col);
      return b->data;  // a fixed column's value is padded with zeros (setField)
    }
    case Kind::Numeric: {
      // Integers, decimals and strings all go through decimal text, so one routine applies the
      // scale and precision rules.
      if (auto i = v.as<std::int64_t>())
        return numericBytes(col, std::to_string(*i), col.precision, col.scale);
      if (v.as<Decimal>()) return numericBytes(col, v.toText(), col.precision, col.scale);
      auto t = v.as<std::string>();
      if (!t) mismatch(col);
      return numericBytes(col, *t, col.precision, col.scale);
    }
    case Kind::ReplicationId: {
      // Stored as the GUID structure: the first three groups little-endian.
      std::optional<std::array<std::uint8_t, 16>> g;
      if (auto t = v.as<std::string>()) g = guidFromText(*t);
      if (!g) mismatch(col);
      ByteVec out(g->begin(), g->end());
      // 6F9619FF-8B86-D011 is stored as FF 19 96 6F 86 8B 11 D0; the last eight bytes keep the
      // order of the text.
      std::reverse(out.begin(), out.begin() + 4);
      std::reverse(out.begin() + 4, out.begin() + 6);
      std::reverse(out.begin() + 6, out.begin() + 8);
      return out;
    }
    default:
      throw Error(
          words(tr_("Values of field '%s' cannot be written by this program."), col.name.c_str()));
  }
}

Value decodeScalar(const StoredTable& table, std::size_t column, std::span<const std::uint8_t> b,
                   const Codepage* cp) {
  const Column& col = table.def.columns.at(column);
  const Format format = table.format;
  try {
    // Without a code page, Windows-1252 is used.
    if (cp) return decodeInline(col.kind, ByteView(b), col.scale, format, *cp);
    return decodeInline(col.kind, ByteView(b), col.scale, format, Codepage(1252));
  } catch (const Corrupt&) {
    throw Corrupt(tr_("a field is too short"));
  }
}

}  // namespace mdb
