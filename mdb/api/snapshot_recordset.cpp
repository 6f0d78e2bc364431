// Moving through a snapshot's rows, and posting changes to them through the writer.

#include "mdb/api/snapshot_recordset.h"

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/write/writer.h"

namespace mdb {

SnapshotRecordset::SnapshotRecordset(std::shared_ptr<Database> db, std::unique_ptr<Snapshot> rows)
    : db_(std::move(db)), rows_(std::move(rows)) {}

void SnapshotRecordset::moveFirst() {
  pos_ = 0;
}
void SnapshotRecordset::moveLast() {
  pos_ = rows_->size() == 0 ? 0 : static_cast<std::ptrdiff_t>(rows_->size()) - 1;
}
void SnapshotRecordset::moveNext() {
  if (!eof()) ++pos_;
}
void SnapshotRecordset::movePrior() {
  if (rows_->size() == 0) return;
  if (pos_ >= 0) --pos_;
}

void SnapshotRecordset::requireRow() const {
  if (bof() || eof())
    throw Error(
        "Either BOF or EOF is True, or the current record has been deleted. Requested "
        "operation requires a current record.");
}

Bookmark SnapshotRecordset::bookmark() const {
  requireRow();
  return static_cast<Bookmark>(pos_);
}

void SnapshotRecordset::moveTo(Bookmark bookmark) {
  if (bookmark >= rows_->size()) throw Error("The bookmark is not valid.");
  pos_ = static_cast<std::ptrdiff_t>(bookmark);
}

const std::vector<Value>& SnapshotRecordset::current() const {
  if (cachedRow_ != pos_) {
    cachedRow_ = -1;
    rows_->values(static_cast<std::size_t>(pos_), cached_);
    cachedRow_ = pos_;
  }
  return cached_;
}

Value SnapshotRecordset::value(std::size_t column) const {
  requireRow();
  if (column >= columns().size()) throw Error("Item cannot be found in the collection.");
  return current()[column];
}

void SnapshotRecordset::readRow(RowSink& sink) const {
  requireRow();
  rows_->readRow(static_cast<std::size_t>(pos_), sink);
}

bool SnapshotRecordset::canUpdate() const {
  return !db_->readOnly();
}

void SnapshotRecordset::checkAssignments(const std::vector<Assignment>& assignments) const {
  if (!canUpdate()) throw Error("Cannot update. Database or object is read-only.");
  for (const Assignment& a : assignments) {
    if (a.column >= columns().size()) throw Error("Item cannot be found in the collection.");
    const Column& c = columns()[a.column];
    if (!c.updatable) throw Error("Field '" + c.name + "' cannot be updated.");
  }
}

void SnapshotRecordset::update(const std::vector<Assignment>& assignments) {
  requireRow();
  checkAssignments(assignments);
  auto row = static_cast<std::size_t>(pos_);
  const std::vector<Value> old = current();
  WrittenRow written =
      updateRow(db_->impl(), rows_->table(), rows_->locator(row), old, assignments);
  rows_->replaceRow(row, written.values, written.locator);
  cachedRow_ = -1;
}

void SnapshotRecordset::append(const std::vector<Assignment>& assignments) {
  checkAssignments(assignments);
  WrittenRow written = appendRow(db_->impl(), rows_->table(), assignments);
  pos_ = static_cast<std::ptrdiff_t>(rows_->appendRow(written.values, written.locator));
}

}  // namespace mdb
