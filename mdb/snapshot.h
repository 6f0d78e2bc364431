#pragma once
// A table's rows held compactly in memory: byte blocks with each row encoded as its null
// bits followed by its non-null values (numbers in place, text as length-prefixed UTF-8),
// a reference per row, and where each row lives in the file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdb/recordset.h"
#include "mdb/table_def.h"
#include "mdb/value.h"

namespace mdb {

class Database;
class DatabaseImpl;

class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const StoredTable> table);

  const StoredTable& table() const { return *table_; }
  std::shared_ptr<const StoredTable> tablePtr() const { return table_; }
  std::size_t size() const { return offsets_.size(); }
  std::uint32_t locator(std::size_t row) const { return locators_[row]; }  // REQUIRES: row < size()

  // REQUIRES: row < size(), column < columns
  Value value(std::size_t row, std::size_t column) const;
  // Where each column's value starts within the row's encoding (kNull when null), so
  // that reading many columns of one row costs one pass.
  static constexpr std::uint32_t kNull = 0xFFFFFFFF;
  void columnOffsets(std::size_t row, std::vector<std::uint32_t>& out) const;
  // REQUIRES: offset from columnOffsets(row) for `column`
  Value valueAt(std::size_t row, std::size_t column, std::uint32_t offset) const;
  std::vector<Value> values(std::size_t row) const;

  // Writer support: a row's values after an update, and a new row.
  void replaceRow(std::size_t row, const std::vector<Value>& values, std::uint32_t locator);
  std::size_t appendRow(const std::vector<Value>& values, std::uint32_t locator);

  // Building, column by column in order, between beginRow and endRow.
  void beginRow(std::uint32_t locator);
  void addNull(std::size_t column);
  void addBool(bool v);
  void addInt(std::int32_t v);
  void addFixed8(std::uint64_t bits);  // currency, double, date: raw 8 bytes
  void addFloat(float v);
  void addBytes(const void* data, std::size_t size);  // text (UTF-8) or binary
  void endRow();
  // Sizes the row index ahead of loading, and releases what loading left unused.
  void reserve(std::size_t rows);
  void shrink();

  std::size_t memoryBytes() const;  // bytes held by the snapshot's storage

 private:
  void addValue(const Value& v, Kind kind);
  const char* rowStart(std::size_t row) const {
    return blocks_[offsets_[row] >> 32].get() + (offsets_[row] & 0xFFFFFFFF);
  }
  std::uint64_t place(const std::string& row);
  std::size_t skip(Kind kind, const char* p) const;

  std::shared_ptr<const StoredTable> table_;
  std::size_t columns_;
  std::size_t nullBytes_;
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;  // row storage; rows never move
  std::size_t blockSizes_ = 0;                   // bytes of all blocks
  std::size_t blockUsed_ = 0;                    // bytes used in the last block
  std::vector<std::uint64_t> offsets_;           // block << 32 | offset in block
  std::vector<std::uint32_t> locators_;
  std::string row_;  // the row being built
};

// Reads every row of `table` into a snapshot.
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
  bool canUpdate() const override;
  void update(const std::vector<Assignment>& assignments) override;
  void append(const std::vector<Assignment>& assignments) override;

  const Snapshot& snapshot() const { return *rows_; }

 private:
  void requireRow() const;
  void checkAssignments(const std::vector<Assignment>& assignments) const;

  std::shared_ptr<Database> db_;
  std::unique_ptr<Snapshot> rows_;
  std::ptrdiff_t pos_ = 0;  // -1 = bof, size() = eof
  // Column offsets of the row last read, so that reading a row's columns is linear.
  mutable std::ptrdiff_t cachedRow_ = -1;
  mutable std::vector<std::uint32_t> cachedOffsets_;
};

}  // namespace mdb
