/*
 * Drives a snapshot cursor through closed, browse, edit and insert states and keeps the current
 * row in a buffer that fields read and write. Opening builds one field per column; moving re-reads
 * the buffer at a bookmark; posting sends the assigned columns back to the snapshot. Moves, edits
 * and inserts first go through checkBrowseMode, which posts or cancels what is pending. Data
 * sources hear of each step through dataEvent, and their controls may store text into fields
 * during such a notice, so the order of notices and state changes matters.
 */
#include "kit/dataset.h"

#include "kit/datasource.h"
#include "kit/errors.h"

namespace kit {
namespace {
// Returned by reference from fieldValue, so it has to outlive the call.
const mdb::Value kNull;
bool editing(DataSetState s) {
  return s == DataSetState::Edit || s == DataSetState::Insert;
}
}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  destroying();
  // Gone without posting, cancelling or close notices; data sources only learn that the
  // dataset no longer exists, so bound controls go inactive.
  state_ = DataSetState::Inactive;
  // Walks a copy, since detachDataSource may change the list during the loop.
  for (TDataSource* ds : QList<TDataSource*>(dataSources_)) {
    try {
      ds->setDataSet(nullptr);
    } catch (...) {  // nothing may escape a destructor
    }
  }
  discardCursor();
}

void TDataSet::setActive(bool on) {
  if (isLoading()) {
    streamedActive_ = on;
    return;
  }
  if (on)
    open();
  else
    close();
}

void TDataSet::loaded() {
  TComponent::loaded();
  if (streamedActive_) {
    // Cleared before opening, so a failed open is not tried again by a later loaded().
    streamedActive_ = false;
    open();
  }
}

void TDataSet::open() {
  if (active()) return;
  try {
    recordset_ = openRecordset();
    const std::vector<mdb::Column>& cols = recordset_->columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      // Field index, column index and buffer_ position are the same number; setFieldValue and post
      // rely on this.
      TField* f = createField(cols[i], static_cast<int>(i));
      if (!cols[i].updatable) f->setReadOnly(true);
      fields_.append(f);
    }
    buffer_.assign(cols.size(), mdb::Value());
    recordset_->moveFirst();
    hasRecord_ = !recordset_->eof();
    if (hasRecord_) {
      bookmark_ = recordset_->bookmark();
      readCurrent();
    }
    bof_ = true;
    eof_ = !hasRecord_;
  } catch (...) {
    discardCursor();
    throw;
  }
  // Kept outside the try block: until here state_ is Inactive and a failure discards everything,
  // while a failing notice finds a complete, open dataset.
  setState(DataSetState::Browse);
}

void TDataSet::close() {
  if (!active()) return;
  assigned_.clear();
  state_ = DataSetState::Inactive;
  modified_ = false;
  try {
    // Sent while fields and buffer still exist, so receivers can let go of them before
    // discardCursor deletes them.
    dataEvent(DataEvent::StateChange);
  } catch (...) {
    discardCursor();
    throw;
  }
  discardCursor();
}

void TDataSet::discardCursor() {
  // The member list is emptied before the fields are deleted, so findField cannot return a dying
  // field. state_ is left to the caller.
  const QList<TField*> fields = fields_;
  fields_.clear();
  qDeleteAll(fields);
  assigned_.clear();
  recordset_.reset();
  buffer_.clear();
  hasRecord_ = false;
  bof_ = eof_ = true;
}

bool TDataSet::canModify() const {
  return recordset_ && recordset_->canUpdate();
}

TField* TDataSet::findField(const QString& name) const {
  for (TField* f : fields_)
    if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) return f;
  return nullptr;
}

TField* TDataSet::fieldByName(const QString& name) const {
  TField* f = findField(name);
  if (!f) error(QStringLiteral("Field '%1' not found").arg(name));
  return f;
}

int TDataSet::recordCount() const {
  return recordset_ ? static_cast<int>(recordset_->size()) : 0;
}

void TDataSet::error(const QString& message) const {
  databaseError(message, this);
}

void TDataSet::checkActive() const {
  if (!active()) error(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::setState(DataSetState s) {
  // Setting the present state again sends no notice and keeps the modified flag.
  if (state_ == s) return;
  state_ = s;
  modified_ = false;
  dataEvent(DataEvent::StateChange);
}

void TDataSet::dataEvent(DataEvent event, TField* field) {
  for (TDataSource* ds : QList<TDataSource*>(dataSources_)) ds->dataEvent(event, field);
}

void TDataSet::readCurrent() {
  // Read into a local row first: if a value fails midway, buffer_ keeps its former content whole.
  std::vector<mdb::Value> row;
  translateProviderErrors([&] {
    recordset_->moveTo(bookmark_);
    row.reserve(recordset_->columns().size());
    for (std::size_t i = 0; i < recordset_->columns().size(); ++i)
      row.push_back(recordset_->value(i));
  });
  buffer_ = std::move(row);
}

void TDataSet::resync() {
  if (hasRecord_)
    readCurrent();
  else
    buffer_.assign(fields_.size(), mdb::Value());
  bof_ = eof_ = !hasRecord_;
}

// ---- moving ----

void TDataSet::move(bool forward) {
  checkBrowseMode();
  // With three rows and the third current, next() runs past the end, sets eof_ and returns the
  // cursor to row three; a second next() stops here without a scroll notice.
  if (forward ? eof_ : bof_) return;
  bof_ = eof_ = false;
  if (!hasRecord_) {
    (forward ? eof_ : bof_) = true;
  } else {
    try {
      translateProviderErrors([&] {
        recordset_->moveTo(bookmark_);
        forward ? recordset_->moveNext() : recordset_->movePrior();
      });
      if (forward ? recordset_->eof() : recordset_->bof()) {
        (forward ? eof_ : bof_) = true;
        translateProviderErrors([&] { recordset_->moveTo(bookmark_); });
      } else {
        // Kept so that a failed read of the new row leaves bookmark_ matching the buffer, which
        // still holds the old row.
        const mdb::Bookmark from = bookmark_;
        bookmark_ = recordset_->bookmark();
        try {
          readCurrent();
        } catch (...) {
          bookmark_ = from;
          throw;
        }
      }
    } catch (...) {
      try {  // keep the snapshot's cursor on the record that stays current
        recordset_->moveTo(bookmark_);
      } catch (...) {
      }
      throw;
    }
  }
  dataEvent(DataEvent::DataSetScroll);
}

void TDataSet::next() {
  move(true);
}
void TDataSet::prior() {
  move(false);
}

void TDataSet::first() {
  moveToEnd(false);
}
void TDataSet::last() {
  moveToEnd(true);
}

void TDataSet::moveToEnd(bool toLast) {
  checkBrowseMode();
  translateProviderErrors([&] { toLast ? recordset_->moveLast() : recordset_->moveFirst(); });
  hasRecord_ = !recordset_->eof() && !recordset_->bof();
  if (hasRecord_) {
    bookmark_ = recordset_->bookmark();
    readCurrent();
  }
  // The flag of the end moved to is set; the other only when there is no row at all.
  bof_ = !toLast || !hasRecord_;
  eof_ = toLast || !hasRecord_;
  dataEvent(DataEvent::DataSetScroll);
}

// ---- editing ----

void TDataSet::checkBrowseMode() {
  checkActive();
  dataEvent(DataEvent::CheckBrowseMode);
  if (editing(state_)) {
    // Must precede the test of modified_: text that controls store now goes through setFieldValue,
    // which sets the flag. Otherwise an edit not yet stored would be cancelled.
    updateRecord();
    if (modified_)
      post();
    else
      cancel();
  }
}

void TDataSet::updateRecord() {
  if (!editing(state_)) error(QStringLiteral("Dataset not in edit or insert mode"));
  dataEvent(DataEvent::UpdateRecord);
}

void TDataSet::edit() {
  if (editing(state_)) return;
  checkActive();
  if (!hasRecord_) {
    insert();
    return;
  }
  checkBrowseMode();
  if (!canModify()) error(QStringLiteral("Cannot modify a read-only dataset"));
  assigned_.clear();
  setState(DataSetState::Edit);
  dataEvent(DataEvent::RecordChange);
}

void TDataSet::insert() {
  checkBrowseMode();
  if (!canModify()) error(QStringLiteral("Cannot modify a read-only dataset"));
  assigned_.clear();
  // Only the buffer is replaced; bookmark_ and hasRecord_ still describe the former row, which is
  // how cancel() finds its way back.
  buffer_.assign(fields_.size(), mdb::Value());
  setState(DataSetState::Insert);
  // Cleared again after the state notice, so a value assigned by a receiver does not by itself
  // make the new record count as modified.
  modified_ = false;
  dataEvent(DataEvent::DataSetChange);
}

const mdb::Value& TDataSet::fieldValue(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= buffer_.size()) return kNull;
  return buffer_[static_cast<std::size_t>(index)];
}

void TDataSet::setFieldValue(TField* field, const mdb::Value& value) {
  if (!editing(state_)) error(QStringLiteral("Dataset not in edit or insert mode"));
  if (field->readOnly())
    throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->fieldName()));
  const auto i = static_cast<std::size_t>(field->index());
  if (field->dataSet() != this || i >= buffer_.size())
    error(QStringLiteral("Field '%1' not found").arg(field->fieldName()));
  // Stored before the notice, so receivers of FieldChange already read the new value.
  buffer_[i] = value;
  if (!assigned_.contains(field)) assigned_.append(field);
  modified_ = true;
  dataEvent(DataEvent::FieldChange, field);
}

void TDataSet::post() {
  // Doubles as the state check, since it throws outside edit and insert, and lets controls add
  // their values before the changes are gathered.
  updateRecord();
  dataEvent(DataEvent::CheckBrowseMode);
  std::vector<mdb::Assignment> changes;
  const std::vector<mdb::Column>& cols = recordset_->columns();
  // A field assigned twice is listed once and sends its latest buffer value. Assigning columns 3,
  // 1 and 3 again gives two changes, for 3 and then 1.
  for (TField* f : assigned_) {
    const auto i = static_cast<std::size_t>(f->index());
    if (i < cols.size() && cols[i].updatable) changes.push_back({i, buffer_[i]});
  }
  if (state_ == DataSetState::Edit) {
    // An edit with nothing to write skips the provider, whereas an insert appends a row even when
    // no column was assigned.
    if (!changes.empty()) {
      translateProviderErrors([&] { recordset_->moveTo(bookmark_); });
      writeUpdate(changes);
    }
  } else {
    writeAppend(changes);
    // Takes the cursor to stand on the appended row, so an override of writeAppend must leave it
    // there.
    bookmark_ = recordset_->bookmark();
    hasRecord_ = true;
  }
  // Reached only after the write succeeded; an exception above leaves state, assigned fields and
  // buffer for another try.
  assigned_.clear();
  setState(DataSetState::Browse);
  resync();
  dataEvent(DataEvent::DataSetChange);
}

void TDataSet::cancel() {
  if (!editing(state_)) return;
  dataEvent(DataEvent::CheckBrowseMode);
  assigned_.clear();
  setState(DataSetState::Browse);
  // After an insert this re-reads the row that was current before it, or gives nulls with both
  // flags set if the set is empty. The state notice has gone out by then with the dropped values
  // still in the buffer, so DataSetChange is what makes receivers refresh.
  resync();
  dataEvent(DataEvent::DataSetChange);
}

void TDataSet::writeUpdate(const std::vector<mdb::Assignment>& assignments) {
  translateProviderErrors([&] { recordset_->update(assignments); });
}

void TDataSet::writeAppend(const std::vector<mdb::Assignment>& assignments) {
  translateProviderErrors([&] { recordset_->append(assignments); });
}

// ---- fields ----

TField* TDataSet::createField(const mdb::Column& column, int index) {
  // The last argument varies with the field class: the column's length for text and binary, its
  // scale for TBCDField, a fixed number for the others.
  const QString name = QString::fromUtf8(column.name);
  switch (column.kind) {
    case mdb::Kind::Text:
      return new TWideStringField(this, index, name, column.length);
    case mdb::Kind::Memo:
      return new TMemoField(this, index, name, 0);
    case mdb::Kind::Boolean:
      return new TBooleanField(this, index, name, 0);
    case mdb::Kind::Byte:
      return new TWordField(this, index, name, 255);
    case mdb::Kind::Integer:
      return new TSmallintField(this, index, name, 0);
    case mdb::Kind::Long:
      if (column.autoNumber) return new TAutoIncField(this, index, name, 0);
      return new TIntegerField(this, index, name, 0);
    case mdb::Kind::Currency:
      return new TCurrencyField(this, index, name, 0);
    case mdb::Kind::Single:
    case mdb::Kind::Double:
      return new TFloatField(this, index, name, 0);
    case mdb::Kind::DateTime:
      return new TDateTimeField(this, index, name, 0);
    case mdb::Kind::Binary:
      return new TBytesField(this, index, name, column.length);
    case mdb::Kind::ReplicationId:
      return new TGuidField(this, index, name, 38);
    case mdb::Kind::Numeric:
      return new TBCDField(this, index, name, column.scale);
    case mdb::Kind::Ole:
      // Leaves the switch for the TBlobField below, which also serves a kind that has no case.
      break;
    case mdb::Kind::BigInt:  // 64-bit: beyond an Integer field's range
    case mdb::Kind::Complex:
    case mdb::Kind::ExtendedDateTime:
      // Shown as their text (mdb/value.h); never written.
      return new TWideStringField(this, index, name, 255);
  }
  return new TBlobField(this, index, name, 0);
}

// ---- data sources ----

void TDataSet::attachDataSource(TDataSource* ds) {
  // A data source listed twice would get every notice twice.
  if (!dataSources_.contains(ds)) dataSources_.append(ds);
}

void TDataSet::detachDataSource(TDataSource* ds) {
  dataSources_.removeAll(ds);
}

}  // namespace kit
