#pragma once
// Table definitions as read from the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdb/value.h"

namespace mdb {

enum class Format { Jet3, Jet4 };

struct Column {
  std::string name;  // as stored, UTF-8
  Kind kind = Kind::Text;
  std::uint16_t number = 0;  // column id, stable across deleted columns
  std::uint16_t length = 0;  // text: declared length in characters; else bytes in the row
  bool fixed = false;        // stored in the fixed part of the row
  bool autoNumber = false;   // takes the table's next value on append
  bool updatable = true;     // false for auto-numbers and other computed columns
  bool nullable = true;
  bool calculated = false;     // ACE: Access computes it from other columns
  std::uint8_t precision = 0;  // Numeric only
  std::uint8_t scale = 0;      // Numeric only
};

struct IndexColumn {
  std::size_t column = 0;  // position in TableDef::columns
  bool ascending = true;
};

struct Index {
  std::string name;
  std::vector<IndexColumn> columns;
  bool primaryKey = false;
  bool unique = false;
  bool ignoreNulls = false;
  bool foreignKey = false;  // a relationship's index: holds no key pages of its own
};

struct TableDef {
  std::string name;
  std::uint32_t definitionPage = 0;
  std::uint32_t rowCount = 0;   // as the definition records it
  std::vector<Column> columns;  // in stored (display) order
  std::vector<Index> indexes;
};

// A table to make (create.h): its columns in order, and its indexes.
struct NewColumn {
  std::string name;
  // Boolean, Byte, Integer, Long, Currency, Single, Double, DateTime, Binary, Text, Ole,
  // Memo, ReplicationId, Numeric: the kinds of Jet 4.
  Kind kind = Kind::Text;
  std::uint16_t length = 255;   // Text: characters (1..255); Binary: bytes (1..255)
  bool autoNumber = false;      // Long only: takes the table's next value on append
  bool fixedLength = false;     // Binary: every value holds `length` bytes, in the row's fixed part
  std::uint8_t precision = 18;  // Numeric: digits in all (1..28)
  std::uint8_t scale = 0;       // Numeric: digits after the point (0..precision)
};

// An index of a table to make, over one to ten of its columns.
struct NewIndex {
  std::string name;
  std::vector<IndexColumn> columns;  // positions in NewTable::columns, each with its order
  bool primaryKey = false;           // unique, and its columns take no null
  bool unique = false;
  bool ignoreNulls = false;  // rows whose every indexed column is null get no entry
};

struct NewTable {
  std::string name;
  std::vector<NewColumn> columns;
  // Position in columns of a one-column primary key named "PrimaryKey"; a shorthand for an
  // entry in `indexes`.
  std::optional<std::size_t> primaryKey;
  std::vector<NewIndex> indexes = {};
};

}  // namespace mdb
