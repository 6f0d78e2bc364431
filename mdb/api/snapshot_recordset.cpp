// Moving through a snapshot's rows, and posting changes to them, each in a write of its
// own.

#include "mdb/api/snapshot_recordset.h"

#include "mdb/catalog/database_impl.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/format/page.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// Position in `now`, the table as read again under the lock, of each column of `then`, the
// table as the snapshot read it (matched by name: the design may have changed since).
std::vector<std::size_t> columnMap(const TableDef& then, const TableDef& now) {
  // With `then` holding ID, Name and `now` holding ID, Added, Name, the map is {0, 2}. An added or
  // moved column does no harm; a dropped or renamed one ends the post. Names are compared exactly,
  // so a change of case counts as a rename.
  std::vector<std::size_t> out;
  for (const auto& c : then.columns) {
    // One past the last column stands for "not found".
    std::size_t found = now.columns.size();
    for (std::size_t i = 0; i < now.columns.size(); ++i)
      if (now.columns[i].name == c.name) found = i;
    if (found == now.columns.size())
      throw Error(tr_("Row cannot be located for updating. The table's design has changed."));
    out.push_back(found);
  }
  return out;
}

// The post's assignments by the columns of the table as now stored.
std::vector<Assignment> remapped(const std::vector<Assignment>& assignments,
                                 const std::vector<std::size_t>& map) {
  // With the map {0, 2}, an assignment to snapshot column 1 goes to stored column 2.
  std::vector<Assignment> out;
  for (const auto& a : assignments) out.push_back({map.at(a.column), a.value});
  return out;
}

// A posted row's values by the snapshot's columns.
std::vector<Value> byColumn(std::vector<Value> stored, const std::vector<std::size_t>& map) {
  // The way back from remapped(): with the map {0, 2}, three stored values shrink to the first and
  // the third, and the added column is left out. Moving out of `stored` relies on the map naming
  // no position twice.
  std::vector<Value> out;
  for (std::size_t at : map) out.push_back(std::move(stored.at(at)));
  return out;
}

}  // namespace

SnapshotRecordset::SnapshotRecordset(std::shared_ptr<Database> db, std::unique_ptr<Snapshot> rows)
    : db_(std::move(db)), rows_(std::move(rows)) {}

void SnapshotRecordset::moveFirst() {
  pos_ = 0;
}
void SnapshotRecordset::moveLast() {
  // With no rows, position 0 makes bof() and eof() both true.
  pos_ = rows_->size() == 0 ? 0 : static_cast<std::ptrdiff_t>(rows_->size()) - 1;
}
void SnapshotRecordset::moveNext() {
  if (!eof()) ++pos_;
}
void SnapshotRecordset::movePrior() {
  // Going to -1 in an empty recordset would turn eof() false.
  if (rows_->size() == 0) return;
  if (pos_ >= 0) --pos_;
}

void SnapshotRecordset::requireRow() const {
  if (bof() || eof())
    throw Error(
        tr_("Either BOF or EOF is True, or the current record has been deleted. Requested "
            "operation requires a current record."));
}

Bookmark SnapshotRecordset::bookmark() const {
  requireRow();
  // The bookmark is simply the row's position in this snapshot.
  return static_cast<Bookmark>(pos_);
}

void SnapshotRecordset::moveTo(Bookmark bookmark) {
  if (bookmark >= rows_->size()) throw Error(tr_("The bookmark is not valid."));
  pos_ = static_cast<std::ptrdiff_t>(bookmark);
}

const std::vector<Value>& SnapshotRecordset::current() const {
  // Callers go through requireRow() first: before the first row pos_ is -1, which is also the mark
  // for "nothing cached", and a stale row would be returned.
  if (cachedRow_ != pos_) {
    // Cleared before decoding, so that if values() throws, a half-filled cached_ is not taken for
    // the row on the next call.
    cachedRow_ = -1;
    rows_->values(static_cast<std::size_t>(pos_), cached_);
    cachedRow_ = pos_;
  }
  return cached_;
}

Value SnapshotRecordset::value(std::size_t column) const {
  requireRow();
  if (column >= columns().size()) throw Error(tr_("Item cannot be found in the collection."));
  return current()[column];
}

void SnapshotRecordset::readRow(RowSink& sink) const {
  requireRow();
  // Goes straight from the snapshot to the sink and leaves cached_ as it is.
  rows_->readRow(static_cast<std::size_t>(pos_), sink);
}

bool SnapshotRecordset::canUpdate() const {
  return !db_->readOnly();
}

// update() and append() call this before they open a write, so a refused post never starts a
// transaction.
void SnapshotRecordset::checkAssignments(const std::vector<Assignment>& assignments) const {
  if (!canUpdate())
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  for (const Assignment& a : assignments) {
    if (a.column >= columns().size()) throw Error(tr_("Item cannot be found in the collection."));
    const Column& c = columns()[a.column];
    if (!c.updatable) throw Error(words(tr_("Field '%s' cannot be updated."), c.name.c_str()));
  }
}

std::vector<std::uint32_t> SnapshotRecordset::writeReads(std::vector<std::uint32_t> also) const {
  also.push_back(rows_->table().def.definitionPage);
  // A copy without pages has no last page to name.
  if (const auto& pages = rows_->copy().pages; !pages.empty()) also.push_back(pages.back().number);
  return also;
}

void SnapshotRecordset::update(const std::vector<Assignment>& assignments) {
  requireRow();
  checkAssignments(assignments);
  auto row = static_cast<std::size_t>(pos_);
  const std::vector<Value> old = current();
  const TableDef& then = rows_->table().def;
  const std::uint32_t locator = rows_->locator(row);
  DatabaseWrite write(*db_->impl_, then.definitionPage, writeReads({fromPointer(locator).page}));
  TableWrite& table = write.tableAt(then.definitionPage, then.name);
  // Made from the definition read inside the write, so the design it maps to is the one the row is
  // posted to.
  const std::vector<std::size_t> map = columnMap(then, table.def());
  std::vector<Assignment> expected;
  // Only the assigned columns are given with their old values; the writer is told nothing about
  // the others.
  for (const auto& a : assignments) expected.push_back({a.column, old.at(a.column)});
  TableWrite::Posted posted =
      table.updateRow(locator, remapped(expected, map), remapped(assignments, map));
  write.commit();
  // The snapshot keeps its own values of the columns not assigned.
  std::vector<Value> now = old;
  // Takes the value as posted, which is indexed by the stored table's columns, hence the map on
  // the right side only.
  for (const auto& a : assignments) now.at(a.column) = std::move(posted.values.at(map[a.column]));
  // Comes after the commit, so a post that throws leaves the snapshot showing the old row.
  rows_->replaceRow(row, now, posted.locator);
  // pos_ has not moved, so without this current() would go on returning the old values from
  // cached_.
  cachedRow_ = -1;
}

void SnapshotRecordset::append(const std::vector<Assignment>& assignments) {
  checkAssignments(assignments);
  const TableDef& then = rows_->table().def;
  DatabaseWrite write(*db_->impl_, then.definitionPage, writeReads({}));
  TableWrite& table = write.tableAt(then.definitionPage, then.name);
  const std::vector<std::size_t> map = columnMap(then, table.def());
  TableWrite::Posted posted = table.appendRow(remapped(assignments, map));
  write.commit();
  // The whole row is taken from the posted values, so columns that were not assigned also show
  // what the writer reported. The position changes only after the commit; a failed append keeps
  // the current row.
  pos_ = static_cast<std::ptrdiff_t>(
      rows_->appendRow(byColumn(std::move(posted.values), map), posted.locator));
}

}  // namespace mdb
