/*
 * Relays dataset notices down to data links and edit requests up to the dataset. The source
 * mirrors the dataset's state, and each link reduces that to active_ and editing_. State changes
 * travel as a prompt to read the level above again, so a call that finds nothing new stays silent.
 * Other events pass through only while source and link are active.
 */
#include "kit/datasource.h"

namespace kit {
namespace {
bool isEditState(DataSetState s) {
  return s == DataSetState::Edit || s == DataSetState::Insert;
}
}  // namespace

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  destroying();
  try {
    setDataSet(nullptr);
  } catch (...) {  // nothing may escape a destructor
  }
  // A copy, as unbinding removes the link from links_. Each link has its own try, so one that
  // throws does not keep the rest bound.
  for (TDataLink* link : QList<TDataLink*>(links_)) {
    try {
      link->setDataSource(nullptr);
    } catch (...) {
    }
  }
}

void TDataSource::setDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_) dataSet_->detachDataSource(this);
  dataSet_ = ds;
  if (dataSet_) dataSet_->attachDataSource(this);
  updateState();
}

void TDataSource::setEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  updateState();
}

void TDataSource::updateState() {
  const DataSetState s = (enabled_ && dataSet_ && !dataSet_->isDestroying())
                             ? dataSet_->state()
                             : DataSetState::Inactive;
  if (s == state_) return;
  // Stored before the links are told, because stateChanged() reads it back through state().
  state_ = s;
  // A failing link stops the notice; links after it are told at the next change.
  for (TDataLink* link : QList<TDataLink*>(links_)) link->stateChanged();
}

void TDataSource::edit() {
  if (autoEdit_ && state_ == DataSetState::Browse && dataSet_) dataSet_->edit();
}

void TDataSource::addDataLink(TDataLink* link) {
  if (!links_.contains(link)) links_.append(link);
}

void TDataSource::removeDataLink(TDataLink* link) {
  links_.removeAll(link);
}

void TDataSource::dataEvent(DataEvent event, TField* field) {
  // Handled ahead of the activity test, since this event is what makes an inactive source active.
  if (event == DataEvent::StateChange) {
    updateState();
    return;
  }
  if (state_ == DataSetState::Inactive) return;
  for (TDataLink* link : QList<TDataLink*>(links_)) link->dataEvent(event, field);
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  if (dataSource_) dataSource_->removeDataLink(this);
}

void TDataLink::setDataSource(TDataSource* ds) {
  if (ds == dataSource_) return;
  if (dataSource_) dataSource_->removeDataLink(this);
  dataSource_ = ds;
  if (dataSource_) dataSource_->addDataLink(this);
  stateChanged();
}

TDataSet* TDataLink::dataSet() const {
  return dataSource_ ? dataSource_->dataSet() : nullptr;
}

bool TDataLink::edit() {
  if (dataSource_ && !editing_) dataSource_->edit();
  // The dataset's state notice has already updated editing_ during the call above, so this tells
  // whether the request was granted; with AutoEdit off in browse state it is false.
  return editing_;
}

void TDataLink::updateRecord() {
  updating_ = true;
  try {
    updateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::stateChanged() {
  const DataSetState s = dataSource_ ? dataSource_->state() : DataSetState::Inactive;
  const bool a = s != DataSetState::Inactive;
  // Going from Browse to Edit calls only editingChanged(). Closing from Edit calls activeChanged()
  // first, while editing_ is still true, and then editingChanged().
  if (a != active_) {
    active_ = a;
    activeChanged();
  }
  const bool e = isEditState(s);
  if (e != editing_) {
    editing_ = e;
    editingChanged();
  }
}

void TDataLink::dataEvent(DataEvent event, TField* field) {
  if (!active_) return;
  switch (event) {
    case DataEvent::FieldChange:
      recordChanged(field);
      break;
    case DataEvent::RecordChange:
      recordChanged(nullptr);
      break;
    case DataEvent::DataSetChange:
      dataSetChanged();
      break;
    case DataEvent::DataSetScroll:
      dataSetScrolled();
      break;
    case DataEvent::UpdateRecord:
      updateRecord();
      break;
    case DataEvent::CheckBrowseMode:
      checkBrowseMode();
      break;
    case DataEvent::StateChange:
      stateChanged();
      break;
  }
}

}  // namespace kit
