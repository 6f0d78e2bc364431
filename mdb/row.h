#pragma once
// Rows: splitting a stored row into its columns' bytes, and decoding those bytes into
// values. The writer adds the encoding counterpart here.

#include <cstdint>
#include <string>
#include <vector>

#include "mdb/bytes.h"
#include "mdb/table_def.h"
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

// Splits `row` into one Field per column of `table` (parallel to table.def.columns).
// Columns added after the row was written read as null. Throws Corrupt when the row's
// structure does not fit its bytes.
void splitRow(const StoredTable& table, const fmt::Layout& layout, ByteView row,
              std::vector<Field>& out);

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
// Text forms of the kinds that the engine hands out as text.
std::string guidText(ByteView bytes);
std::string numericText(ByteView bytes, std::uint8_t scale);

// The value of a field kept whole in the row: every kind but Boolean, Memo and OLE (those
// give null). Throws Corrupt when `bytes` are too short for the kind.
Value decodeInline(Kind kind, ByteView bytes, std::uint8_t scale, Format format,
                   const Codepage& codepage);
// The value of one field.
Value decodeField(DecodeContext& ctx, const Column& column, const ColumnPlace& place,
                  const Field& field);

}  // namespace mdb
