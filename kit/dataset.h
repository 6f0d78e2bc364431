#pragma once
// TDataSet: a cursor over a static snapshot of rows (an mdb::Recordset) with the states
// closed, browse, edit and insert, the flags BOF and EOF, a current record buffer with
// pending values, a modified flag, and notices to its data sources.
//
// Subclasses supply the snapshot (openRecordset) and the field kinds (createField).
// Failures a dataset raises about itself read "<name>: <message>"; failures the provider
// reports carry its own text (EADOError).

#include <memory>
#include <vector>

#include <QList>
#include <QString>

#include "kit/component.h"
#include "kit/field.h"
#include "mdb/recordset.h"
#include "mdb/value.h"

namespace kit {

class TDataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// What a dataset tells its data sources.
enum class DataEvent {
  StateChange,      // the state changed
  FieldChange,      // a field value was assigned (with the field)
  RecordChange,     // edit state began on the current record
  DataSetChange,    // the whole current record may differ (insert, post, cancel)
  DataSetScroll,    // a move was made or tried
  UpdateRecord,     // controls are to write their text into their fields
  CheckBrowseMode,  // a pending edit is about to be settled
};

class TDataSet : public TComponent {
  Q_OBJECT
  // Stored true: noted while loading, opened by the after-load step.
  Q_PROPERTY(bool Active READ active WRITE setActive)

 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // Closes without posting, cancelling or notices other than telling its data sources
  // that it is gone (they become inactive).
  ~TDataSet() override;

  // ---- opening ----
  bool active() const { return state_ != DataSetState::Inactive; }
  // While loading only noted; otherwise open() or close().
  void setActive(bool on);
  // Opens the snapshot, builds fields, reads the first row; BOF set, EOF set when empty;
  // browse state and the state-change notice. A failure before that leaves the dataset
  // closed; a failure of the notice itself (a control that cannot bind) leaves it open.
  // Either passes on. No-op when open.
  void open();
  // Drops any pending edit without writing, enters closed state (state-change notice),
  // then discards fields and snapshot. No-op when closed.
  void close();

  // ---- queries ----
  DataSetState state() const { return state_; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  // No current record: an empty set, not counting a record being inserted.
  bool isEmpty() const { return !hasRecord_ && state_ != DataSetState::Insert; }
  bool modified() const { return modified_; }
  // True when the snapshot accepts writes.
  virtual bool canModify() const;
  const QList<TField*>& fields() const { return fields_; }  // column order
  // Field of that name, without regard to case; nullptr if none or closed.
  TField* findField(const QString& name) const;
  // As findField; throws "<name>: Field '<fieldName>' not found" when none.
  TField* fieldByName(const QString& name) const;
  // Fields assigned since the edit or insert began, first assignment order.
  const QList<TField*>& assignedFields() const { return assigned_; }
  int recordCount() const;  // rows in the snapshot; 0 when closed

  // ---- moving ----
  // Settle the pending edit, then move one row (no-op when the direction's flag is set;
  // past an end the record stays and the flag is set); scroll notice after a move or try.
  void next();
  void prior();
  void first();  // settle, go to the first row; BOF set
  void last();   // settle, go to the last row; EOF set

  // ---- editing ----
  // In edit or insert: nothing. Empty set: insert. Else settle, check canModify, edit
  // state; state-change and record-change notices.
  void edit();
  // Settle, check canModify, a new all-null record; insert state; state-change and
  // set-change notices.
  void insert();
  // Update-record request; outside edit/insert fails; browse-check notice; writes the
  // record (edit: assigned updatable columns of the current row; insert: a new row). A
  // refused write raises the provider's text; state, values and modified flag stay.
  void post();
  // In edit/insert: browse-check notice, drop pending values, browse state, re-read the
  // current record, set-change notice. Otherwise nothing.
  void cancel();
  // Settles a pending edit: fails on a closed set; browse-check notice; in edit/insert the
  // update-record request, then post if modified, else cancel.
  void checkBrowseMode();
  // Sends the update-record request (controls store their unsaved text).
  void updateRecord();

  // ---- record buffer (for fields) ----
  const mdb::Value& fieldValue(int index) const;
  // State and read-only checks, stores the value, notes the field, sets modified, sends
  // the field-change notice.
  void setFieldValue(TField* field, const mdb::Value& value);

  // ---- data sources ----
  const QList<TDataSource*>& dataSources() const { return dataSources_; }
  void attachDataSource(TDataSource* ds);  // for TDataSource
  void detachDataSource(TDataSource* ds);  // for TDataSource

  void loaded() override;

 protected:
  // Makes the snapshot; throws on failure (EADOError for provider failures).
  virtual std::unique_ptr<mdb::Recordset> openRecordset() = 0;
  // Makes the field for a column; the default maps the column's kind (text to
  // TWideStringField).
  virtual TField* createField(const mdb::Column& column, int index);
  // Writes through the snapshot; default calls update/append, translating engine errors.
  virtual void writeUpdate(const std::vector<mdb::Assignment>& assignments);
  virtual void writeAppend(const std::vector<mdb::Assignment>& assignments);
  mdb::Recordset* recordset() const { return recordset_.get(); }
  // Raises "<name>: message".
  [[noreturn]] void error(const QString& message) const;
  // Sends a notice to every attached data source.
  void dataEvent(DataEvent event, TField* field = nullptr);

 private:
  void checkActive() const;
  void setState(DataSetState s);
  void move(bool forward);
  void moveToEnd(bool toLast);  // first() and last()
  void readCurrent();           // current record from the snapshot at bookmark_
  void resync();                // after post/cancel: re-read; BOF/EOF from emptiness
  void discardCursor();

  std::unique_ptr<mdb::Recordset> recordset_;
  QList<TField*> fields_;
  QList<TDataSource*> dataSources_;
  QList<TField*> assigned_;
  std::vector<mdb::Value> buffer_;  // current record, pending values in edit/insert
  DataSetState state_ = DataSetState::Inactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool hasRecord_ = false;       // the snapshot has a current row (browse/edit)
  mdb::Bookmark bookmark_ = 0;   // that row, valid while hasRecord_
  bool streamedActive_ = false;  // stored Active noted while loading
};

}  // namespace kit
