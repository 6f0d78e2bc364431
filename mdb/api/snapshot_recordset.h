#pragma once
// The recordset over a snapshot (read/snapshot.h): moves through the copied rows, and posts
// an update or an append through the writer (write/writer.h), keeping the snapshot's row
// as it is now stored.

#include <cstddef>
#include <memory>
#include <vector>

#include "mdb/read/snapshot.h"
#include "mdb/recordset.h"
#include "mdb/value.h"

namespace mdb {

class Database;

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

  Footprint footprint() const override { return {rows_->memoryBytes(), rows_->pageBytes()}; }

  const Snapshot& snapshot() const { return *rows_; }

 private:
  void requireRow() const;
  void checkAssignments(const std::vector<Assignment>& assignments) const;
  const std::vector<Value>& current() const;  // the current row, decoded once
  // The pages a write of the table reads first: its definition, `also`, and the page rows go
  // to that no longer fit where they are (the table's last, as the copy saw it).
  std::vector<std::uint32_t> writeReads(std::vector<std::uint32_t> also) const;

  std::shared_ptr<Database> db_;
  std::unique_ptr<Snapshot> rows_;
  std::ptrdiff_t pos_ = 0;                 // -1 = bof, size() = eof
  mutable std::ptrdiff_t cachedRow_ = -1;  // the row held decoded in cached_
  mutable std::vector<Value> cached_;
};

}  // namespace mdb
