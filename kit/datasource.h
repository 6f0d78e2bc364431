#pragma once
// TDataSource passes a dataset's notices to the data links bound to it and a control's
// request to edit back to the dataset. TDataLink is the base for data-aware controls.

#include <QList>
#include <QPointer>

#include "kit/component.h"
#include "kit/dataset.h"

namespace kit {

class TDataLink;

class TDataSource : public TComponent {
  Q_OBJECT
  Q_PROPERTY(kit::TDataSet* DataSet READ dataSet WRITE setDataSet)
  Q_PROPERTY(bool AutoEdit READ autoEdit WRITE setAutoEdit)
  Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)

 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;  // links lose their data source

  TDataSet* dataSet() const { return dataSet_; }
  // Rebinds; links hear activeChanged when the mirrored state becomes or stops being
  // inactive (a notice failure passes on with the remaining links not told).
  void setDataSet(TDataSet* ds);
  bool autoEdit() const { return autoEdit_; }
  void setAutoEdit(bool v) { autoEdit_ = v; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v);

  // Mirrors the dataset's state: Inactive without a dataset, when disabled or closed.
  DataSetState state() const { return state_; }
  // A control's request: with AutoEdit on and the dataset in browse state, dataset edit.
  void edit();

  const QList<TDataLink*>& dataLinks() const { return links_; }
  void addDataLink(TDataLink* link);     // for TDataLink
  void removeDataLink(TDataLink* link);  // for TDataLink

  // From the dataset.
  void dataEvent(DataEvent event, TField* field);

 private:
  void updateState();

  TDataSet* dataSet_ = nullptr;
  QList<TDataLink*> links_;
  DataSetState state_ = DataSetState::Inactive;
  bool autoEdit_ = true;
  bool enabled_ = true;
};

// A control bound to a data source. Dataset actions find their dataset through the
// focused or the first such control of the window.
class DataAwareControl {
 public:
  virtual TDataSource* boundDataSource() const = 0;

 protected:
  ~DataAwareControl() = default;
};

// The link between a data-aware control and a data source. Plain C++, owned by the
// control; detaches itself when destroyed.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TDataSource* ds);  // activeChanged when the activity differs
  TDataSet* dataSet() const;            // the data source's dataset, or nullptr
  bool active() const { return active_; }
  bool editing() const { return editing_; }
  // Asks the data source to edit; returns editing() afterwards.
  bool edit();
  // Calls updateData with updating() on.
  void updateRecord();
  bool updating() const { return updating_; }

  // For TDataSource.
  void dataEvent(DataEvent event, TField* field);
  void stateChanged();  // re-reads active/editing from the data source

 protected:
  virtual void activeChanged() {}
  virtual void editingChanged() {}
  // A field (or, with nullptr, the whole record) may show new values.
  virtual void recordChanged(TField* field) { (void)field; }
  virtual void dataSetChanged() { recordChanged(nullptr); }
  virtual void dataSetScrolled() { dataSetChanged(); }
  // The update-record request: store unsaved text into the fields.
  virtual void updateData() {}
  virtual void checkBrowseMode() {}

 private:
  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

}  // namespace kit
