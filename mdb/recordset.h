#pragma once
// A static snapshot of a table's rows, read once when it was opened. Later changes by
// other programs are not seen. The cursor stands before the first row (bof), on a row,
// or after the last row (eof), as in ADO.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mdb/rows.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb {

class Database;

using Bookmark = std::uint32_t;  // a row's position in the snapshot; stable while open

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

  // What the rows cost: bytes held in memory, and bytes of the file's pages they were read
  // from (for measuring; zero where not known).
  struct Footprint {
    std::size_t heldBytes = 0;
    std::size_t pageBytes = 0;
  };
  virtual Footprint footprint() const { return {}; }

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
