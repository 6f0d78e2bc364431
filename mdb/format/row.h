#pragma once
// Rows: splitting a stored row into its columns' bytes, and decoding those bytes into
// values. The writer adds the encoding counterpart here.

#include <cstdint>
#include <string>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/table_def.h"
#include "mdb/value.h"

namespace mdb {

class Codepage;
class LongValueReader;

// One column of one row as stored.
struct Field {
  bool null = true;
  bool flag = false;  // Boolean: the value (booleans live in the null mask)
  ByteView bytes;     // fixed: the column's bytes; variable: its slice of the row
};

// The parts of a stored row every column is found through: column count, null mask and
// variable offset table. `width` is the layout's rowCountSize; `hasVar` whether the table
// has variable columns (rows of tables without them store no offset table). Throws
// Corrupt when the parts do not fit the row.
class RowFrame {
 public:
  RowFrame(ByteView row, std::size_t width, bool hasVar);
  std::size_t columnCount() const { return columns_; }
  std::size_t maskAt() const { return maskAt_; }  // the null mask runs to the row's end
  bool present(std::size_t number) const {        // bit set: not null (booleans: true)
    return number < columns_ && (row_.data()[maskAt_ + number / 8] & (1u << (number % 8))) != 0;
  }
  std::size_t varCount() const { return vars_; }  // variable entries stored
  // Start of variable entry i from the row start; varOffset(varCount()) ends the data.
  // REQUIRES: i <= varCount()
  std::size_t varOffset(std::size_t i) const;
  // The same for a caller that has checked i <= varCount() (the constructor checked that
  // those entries lie inside the row).
  std::size_t checkedVarOffset(std::size_t i) const {
    if (width_ != 2) return varOffset(i);
    const std::uint8_t* e = row_.data() + entriesAt_ - 2 * (i + 1);
    return loadU16(e);
  }
  std::size_t dataEnd() const { return dataEnd_; }  // where the offset table begins

 private:
  ByteView row_;
  std::size_t width_;
  std::size_t columns_ = 0, maskAt_ = 0, vars_ = 0, entriesAt_ = 0, jumps_ = 0, dataEnd_ = 0;
  std::uint8_t jumpTable_[8] = {};
};

// Splits stored rows of one table into one Field per column (parallel to
// table.def.columns). Where each column lives is worked out once, for reading many rows.
// Columns added after a row was written read as null.
// REQUIRES: `table` outlives the splitter and keeps its columns.
class RowSplitter {
 public:
  RowSplitter(const StoredTable& table, const fmt::Layout& layout);
  // Throws Corrupt when the row's structure does not fit its bytes.
  void split(ByteView row, std::vector<Field>& out) const;

 private:
  enum class Place : std::uint8_t { Flag, Fixed, Variable };
  struct ColumnAt {
    Place place;
    std::uint16_t number;  // bit in the null mask
    std::uint16_t index;   // Variable: entry in the offset table
    std::size_t at;        // Fixed: from the row start
    std::size_t size;      // Fixed: bytes
  };
  std::vector<ColumnAt> columns_;  // parallel to the table's columns
  std::size_t width_;              // the layout's rowCountSize
  bool hasVar_;
};

// Bytes a fixed column of `kind` takes in the row.
std::size_t fixedSize(Kind kind, std::size_t declared);

// Decoding context: text conversion for Jet 3, long value pages.
struct DecodeContext {
  Format format;
  const Codepage& codepage;
  LongValueReader& longValues;
  std::vector<std::uint8_t> scratch;  // reused for long values
};

// Appends the UTF-8 of a text value's bytes as stored.
void appendText(const DecodeContext& ctx, const ColumnPlace& place,
                std::span<const std::uint8_t> bytes, std::string& out);
// The text form of a replication id, which the engine hands out as text.
std::string guidText(ByteView bytes);
// A stored Decimal: a sign byte, then a 128-bit magnitude as four 32-bit little-endian
// words, the most significant word first.
Decimal numericValue(ByteView bytes, std::uint8_t scale);

// The value of a field kept whole in the row: every kind but Boolean, Memo and OLE (those
// give null). Throws Corrupt when `bytes` are too short for the kind.
Value decodeInline(Kind kind, ByteView bytes, std::uint8_t scale, Format format,
                   const Codepage& codepage);
// A calculated column's value from its stored bytes: the data inside its wrapping (ace.h
// unwrapCalculated; a memo's read first from its long value into `scratch`), of the
// column's kind, which is the kind of its values. No data is a null.
Value decodeCalculatedField(const Column& column, ByteView stored, LongValueReader& longValues,
                            std::vector<std::uint8_t>& scratch, Format format,
                            const Codepage& codepage);
// The value of one field.
Value decodeField(DecodeContext& ctx, const Column& column, const ColumnPlace& place,
                  const Field& field);

}  // namespace mdb
