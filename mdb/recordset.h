#pragma once
// A static snapshot of a table's rows, read once when it was opened. Later changes by
// other programs are not seen. The cursor stands before the first row (bof), on a row,
// or after the last row (eof), as in ADO.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

class Database;

using Bookmark = std::uint32_t;  // a row's position in the snapshot; stable while open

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
};

// Takes a whole table: its definition, then every row's columns, each row closed by endRow.
class TableSink : public RowSink {
 public:
  virtual void start(const TableDef& table) = 0;
  virtual void endRow() = 0;
};

struct Assignment {
  std::size_t column;  // position in columns()
  Value value;
};

class Recordset {
 public:
  virtual ~Recordset() = default;

  virtual const TableDef& table() const = 0;
  const std::vector<Column>& columns() const { return table().columns; }
  // Position of the column named `name`, compared without regard to case; -1 if none.
  int findColumn(std::string_view name) const;

  virtual std::size_t size() const = 0;  // rows in the snapshot

  // Cursor. A fresh recordset stands on its first row (on eof when empty).
  virtual bool bof() const = 0;
  virtual bool eof() const = 0;
  virtual void moveFirst() = 0;
  virtual void moveLast() = 0;
  virtual void moveNext() = 0;   // from the last row to eof; no-op on eof
  virtual void movePrior() = 0;  // from the first row to bof; no-op on bof
  // REQUIRES: !bof() && !eof()
  virtual Bookmark bookmark() const = 0;
  // REQUIRES: bookmark < size()
  virtual void moveTo(Bookmark bookmark) = 0;

  // Values of the current row. REQUIRES: !bof() && !eof(), column < columns().size()
  virtual Value value(std::size_t column) const = 0;
  // Every column of the current row, in order. REQUIRES: !bof() && !eof()
  virtual void readRow(RowSink& sink) const;

  // False when the database was opened read-only.
  virtual bool canUpdate() const = 0;

  // Writes the assigned columns into the current row of the file at once. Optimistic:
  // under a short lock the row is read again from the file and written only if the
  // assigned columns still hold the snapshot's values; otherwise Error and nothing is
  // written. On success the snapshot row takes the new values.
  // REQUIRES: !bof() && !eof()
  virtual void update(const std::vector<Assignment>& assignments) = 0;
  // Appends one row holding the assigned columns (auto-numbers take their next value,
  // other columns null) and makes it the current row, at the end of the snapshot.
  virtual void append(const std::vector<Assignment>& assignments) = 0;
};

}  // namespace mdb
