#pragma once
// Rows handed on and changed column by column: what a reader gives a caller, and what a
// caller gives a writer.

#include <cstddef>
#include <string>
#include <string_view>

#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

// Receives one row's columns in order. Text of Text and Memo columns comes as UTF-8 that
// is valid only during the call, so rows can be streamed without copying their text.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void null(std::size_t column) = 0;
  virtual void text(std::size_t column, std::string_view utf8) = 0;
  virtual void value(std::size_t column, const Value& value) = 0;  // any other non-null value

  // For sinks that take text in place: room for at most `capacity` bytes of the column's
  // UTF-8, which the reader writes there and then announces by textWritten in place of
  // text(). The default, nullptr, has every text come through text().
  virtual char* textRoom(std::size_t column, std::size_t capacity) {
    (void)column, (void)capacity;
    return nullptr;
  }
  // `ascii` false: the text holds no ASCII character (every byte is 0x80 or above), so a
  // sink that escapes ASCII punctuation need not look at it.
  virtual void textWritten(std::size_t column, std::size_t size, bool ascii) {
    (void)column, (void)size, (void)ascii;
  }

  // Hands on a value held whole, as the calls above take it: a null, a Text or Memo
  // column's text, or the value.
  void put(std::size_t column, Kind kind, const Value& v) {
    const std::string* text = v.as<std::string>();
    if (v.isNull())
      null(column);
    else if (text && (kind == Kind::Text || kind == Kind::Memo))
      this->text(column, *text);
    else
      value(column, v);
  }
};

// Takes a whole table: its definition, then every row's columns, each row closed by endRow.
class TableSink : public RowSink {
 public:
  virtual void start(const TableDef& table) = 0;
  virtual void endRow() = 0;
};

// A value for one column of a row.
struct Assignment {
  std::size_t column;  // position in the table's columns
  Value value;
};

}  // namespace mdb
