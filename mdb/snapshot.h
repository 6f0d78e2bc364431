#pragma once
// A table's rows as the file held them when the snapshot was taken: a private copy of the
// table's data pages (their slot tables and row areas; the free space between is left
// out) and of the long value pages its rows name, made under the read lock. A row is
// decoded only when it is asked for, so opening costs a copy of the pages, not a decoding
// of their text, and the memory held stays near the table's page bytes.
//
// Rows written through the snapshot (an update or an append) are held decoded, as stored.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mdb/codec.h"
#include "mdb/recordset.h"
#include "mdb/row.h"
#include "mdb/table_def.h"
#include "mdb/value.h"

namespace mdb {

class Database;
class DatabaseImpl;
class LongValueReader;

class Snapshot {
 public:
  // Copies the rows of `table`. REQUIRES: the caller holds the file's read lock, so no
  // writer of this engine changes the pages meanwhile. Throws Corrupt when the pages do not
  // hold together as pages (slot tables, moved rows); damage inside a row is reported only
  // when the row is read.
  Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const StoredTable& table() const { return *table_; }
  std::shared_ptr<const StoredTable> tablePtr() const { return table_; }
  std::size_t size() const { return storedRows_ + appended_.size(); }
  std::uint32_t locator(std::size_t row) const;  // REQUIRES: row < size()

  // Every column of `row`. Throws Error with the damaged-file text when the row's bytes do
  // not hold together. REQUIRES: row < size()
  std::vector<Value> values(std::size_t row) const;
  void values(std::size_t row, std::vector<Value>& out) const;
  // The same, handed to `sink` column by column without copying text. Not reentrant: one
  // caller at a time. REQUIRES: row < size()
  void readRow(std::size_t row, RowSink& sink) const;

  // Writer support: a row's values after an update, and a new row.
  void replaceRow(std::size_t row, const std::vector<Value>& values, std::uint32_t locator);
  std::size_t appendRow(const std::vector<Value>& values, std::uint32_t locator);

  std::size_t memoryBytes() const;  // bytes held by the snapshot's storage
  std::size_t pageBytes() const;    // whole pages the copy was taken from

 private:
  struct Page {               // a copied data page: slot table, then the row area
    std::uint32_t number;     // page number in the file
    std::uint32_t firstRow;   // snapshot position of its first live row
    std::size_t at;           // where its slot table starts in store_
    std::uint16_t slots;      // slot entries, deleted ones included
    std::uint16_t rowsStart;  // page offset of the copied row area's first byte
    bool dense;               // no deleted or moved rows: slot = position - firstRow
  };
  struct Moved {  // a row whose slot points at another page: its bytes, copied
    std::uint32_t row;
    std::uint32_t at;  // in moved_
    std::uint32_t size;
  };
  struct Written {  // a row updated or appended through the snapshot
    std::uint32_t locator;
    std::vector<Value> values;
  };
  struct Slot {
    const Page* page;
    std::size_t slot;
  };
  struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };

  void copyPages(const DatabaseImpl& db);
  void copyLongValues(const DatabaseImpl& db);
  Slot find(std::size_t row) const;
  ByteView storedRow(std::size_t row) const;  // REQUIRES: row < storedRows_
  const Written* written(std::size_t row) const;
  void decode(std::size_t row, RowSink& sink) const;

  std::shared_ptr<const StoredTable> table_;
  std::string path_;  // for the damaged-file text
  Format format_;
  const fmt::Layout* layout_;
  std::unique_ptr<Codepage> codepage_;
  std::uint32_t filePages_ = 0;  // pages in the file when copied; bounds long values

  std::unique_ptr<std::uint8_t, FreeBytes> store_;  // the copied pages, back to back
  std::size_t storeUsed_ = 0;
  std::vector<Page> pages_;
  std::size_t storedRows_ = 0;
  std::size_t tablePages_ = 0;  // data pages of the table seen when copying
  std::string moved_;
  std::vector<Moved> movedRows_;  // ascending by row
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> longPages_;  // whole

  std::unordered_map<std::size_t, Written> replaced_;
  std::vector<Written> appended_;

  // Decoding scratch, reused from row to row.
  mutable std::unique_ptr<LongValueReader> longValues_;
  mutable std::vector<Field> fields_;
  mutable std::string text_;
  mutable std::vector<std::uint8_t> scratch_;
};

// Copies the rows of `table` into a snapshot, under the file's read lock held by the caller.
std::unique_ptr<Snapshot> readSnapshot(const DatabaseImpl& db,
                                       std::shared_ptr<const StoredTable> table);

// The recordset over a snapshot. Keeps its database open.
class SnapshotRecordset : public Recordset {
 public:
  SnapshotRecordset(std::shared_ptr<Database> db, std::unique_ptr<Snapshot> rows);

  const TableDef& table() const override { return rows_->table().def; }
  std::size_t size() const override { return rows_->size(); }
  bool bof() const override { return rows_->size() == 0 || pos_ < 0; }
  bool eof() const override { return pos_ >= static_cast<std::ptrdiff_t>(rows_->size()); }
  void moveFirst() override;
  void moveLast() override;
  void moveNext() override;
  void movePrior() override;
  Bookmark bookmark() const override;
  void moveTo(Bookmark bookmark) override;
  Value value(std::size_t column) const override;
  void readRow(RowSink& sink) const override;
  bool canUpdate() const override;
  void update(const std::vector<Assignment>& assignments) override;
  void append(const std::vector<Assignment>& assignments) override;

  const Snapshot& snapshot() const { return *rows_; }

 private:
  void requireRow() const;
  void checkAssignments(const std::vector<Assignment>& assignments) const;
  const std::vector<Value>& current() const;  // the current row, decoded once

  std::shared_ptr<Database> db_;
  std::unique_ptr<Snapshot> rows_;
  std::ptrdiff_t pos_ = 0;                 // -1 = bof, size() = eof
  mutable std::ptrdiff_t cachedRow_ = -1;  // the row held decoded in cached_
  mutable std::vector<Value> cached_;
};

}  // namespace mdb
