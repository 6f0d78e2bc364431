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

// A table to make (create.h): its columns in order, and optionally a one-column primary key.
struct NewColumn {
  std::string name;
  Kind kind = Kind::Text;  // Text, Memo, Byte, Integer, Long, Double, DateTime, Currency, Boolean
  std::uint16_t length = 255;  // Text: characters (1..255); ignored otherwise
  bool autoNumber = false;     // Long only: takes the table's next value on append
};

struct NewTable {
  std::string name;
  std::vector<NewColumn> columns;
  std::optional<std::size_t> primaryKey;  // position in columns of a one-column primary key
};

}  // namespace mdb
