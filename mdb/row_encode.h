#pragma once
// Rows as the writer sees them: split into raw fields and put together again, and single
// values turned into the bytes a field stores. Pure functions, no file access.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/bytes.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {
class Codepage;
}

namespace mdb::wr {

using mdb::ByteVec;

// One column as the row format needs it (from the table definition).
struct ColumnLayout {
  std::string name;
  Kind kind = Kind::Text;
  std::uint16_t number = 0;       // column number: bit in the null mask
  std::uint16_t varIndex = 0;     // slot in the variable-length table
  std::uint16_t fixedOffset = 0;  // offset in the fixed area
  std::uint16_t length = 0;       // bytes (text: bytes as stored, 2 per character in Jet 4)
  std::uint8_t flags = 0;         // column flags (0x01 fixed, 0x04 auto-number)
  std::uint8_t extFlags = 0;      // Jet 4 only (0x01 compressed text)
  std::uint8_t scale = 0;         // Numeric only
  bool fixed() const { return flags & 0x01; }
  bool autoNumber() const { return flags & 0x04; }
};

struct RowLayout {
  Format format = Format::Jet4;
  std::uint16_t maxCols = 0;          // columns a new row stores (deleted ones included)
  std::uint16_t varSlots = 0;         // variable-length slots a new row stores
  std::vector<ColumnLayout> columns;  // live columns, by column number
  std::size_t fixedSize() const;      // bytes of the fixed area a new row needs
};

// A row split into its parts. Deleted and unknown columns keep their bytes untouched.
struct RawRow {
  std::uint16_t numCols = 0;
  ByteVec fixedArea;
  std::vector<std::optional<ByteVec>> var;  // by slot; nullopt: absent
  ByteVec nullMask;                         // bit set: value present (booleans: true)
};

// Throws Corrupt when the bytes do not form a row of `layout`.
RawRow parseRow(const RowLayout& layout, std::span<const std::uint8_t> row);
ByteVec buildRow(const RowLayout& layout, const RawRow& row);
RawRow emptyRow(const RowLayout& layout);  // every column null

bool present(const RawRow& row, const ColumnLayout& col);
// Field bytes: fixed columns their `length` bytes, others the slot's bytes. Null: nullopt.
std::optional<ByteVec> field(const RawRow& row, const ColumnLayout& col);
// REQUIRES: col is not a Boolean. nullopt makes the column null.
void setField(RawRow& row, const RowLayout& layout, const ColumnLayout& col,
              std::optional<ByteVec> bytes);
void setBoolean(RawRow& row, const RowLayout& layout, const ColumnLayout& col, bool value);

// Field bytes of a value of a fixed or short variable column (not Memo/Ole, not Boolean).
// Throws Error when the value does not fit the column's kind or length.
ByteVec encodeScalar(const ColumnLayout& col, const Value& value, Format format,
                     const Codepage* cp);
// The value of such field bytes, as the reader decodes them.
Value decodeScalar(const ColumnLayout& col, std::span<const std::uint8_t> bytes, Format format,
                   const Codepage* cp);

}  // namespace mdb::wr
