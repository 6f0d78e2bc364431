#pragma once
// Rows as the writer sees them: split into raw fields and put together again, and single
// values turned into the bytes a field stores, for a table as its definition gives it
// (format/table_def.h). Pure functions, no file access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/table_def.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

class Codepage;

// A row split into its parts. Deleted and unknown columns keep their bytes untouched.
struct RawRow {
  std::uint16_t numCols = 0;
  ByteVec fixedArea;
  std::vector<std::optional<ByteVec>> var;  // by slot; nullopt: absent
  ByteVec nullMask;                         // bit set: value present (booleans: true)
};

// Bytes of the fixed area a new row of `table` needs.
std::size_t fixedAreaSize(const StoredTable& table);

// Throws Corrupt when the bytes do not form a row of `table`.
RawRow parseRow(const StoredTable& table, std::span<const std::uint8_t> row);
ByteVec buildRow(const StoredTable& table, const RawRow& row);
RawRow emptyRow(const StoredTable& table);  // every column null

// Column `column` (a position in table.def.columns) of a row.
bool present(const RawRow& row, const StoredTable& table, std::size_t column);
// Field bytes: fixed columns their stored length, others the slot's bytes. Null: nullopt.
std::optional<ByteVec> field(const RawRow& row, const StoredTable& table, std::size_t column);
// REQUIRES: the column is not a Boolean. nullopt makes the column null.
void setField(RawRow& row, const StoredTable& table, std::size_t column,
              std::optional<ByteVec> bytes);
void setBoolean(RawRow& row, const StoredTable& table, std::size_t column, bool value);

// Field bytes of a value of a fixed or short variable column (not Memo/Ole, not Boolean).
// Throws Error when the value does not fit the column's kind or length.
ByteVec encodeScalar(const StoredTable& table, std::size_t column, const Value& value,
                     const Codepage* cp);
// A decimal's text ("-12.34", "+7") at `scale` digits after the point: its sign (no
// negative zero), its unscaled magnitude, and how many significant digits that has.
struct ScaledDecimal {
  bool negative = false;
  std::array<std::uint8_t, 16> magnitude{};  // big-endian
  std::size_t digits = 0;
};
enum class DecimalFault { NotDecimal, TooManyPlaces, TooLarge };
// nullopt, with the fault when asked, for text that is no decimal, that has more non-zero
// digits after the point than `scale`, or whose magnitude passes 128 bits.
std::optional<ScaledDecimal> scaleDecimal(std::string_view text, std::uint8_t scale,
                                          DecimalFault* fault = nullptr);

// A replication id's text ("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", braces optional) as
// its 16 bytes in the order the text writes them; nullopt when it is not one.
std::optional<std::array<std::uint8_t, 16>> guidFromText(std::string_view text);

// The value of such field bytes, as the reader decodes them.
Value decodeScalar(const StoredTable& table, std::size_t column,
                   std::span<const std::uint8_t> bytes, const Codepage* cp);

}  // namespace mdb
