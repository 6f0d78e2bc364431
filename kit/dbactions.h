#pragma once
// Dataset actions: move a dataset one record back (TDataSetPrior) or forward
// (TDataSetNext).
//
// They hold no dataset between uses. At every update and execute they search the target,
// a data source with a dataset, in the active window (else in the main window), only while
// that window is showing: the control holding the focus, the window itself, then the
// window's controls in control order (childControls), a visible control asked itself and a
// showing windowed one followed by its own controls, depth first. A data-aware control
// whose data source has a dataset offers that data source; whether the dataset is open
// plays no part. Without a target, update disables the action and execute does nothing.

#include "kit/action.h"
#include "kit/dataset.h"
#include "kit/datasource.h"

namespace kit {

class TDataSetAction : public TCustomAction {
  Q_OBJECT

 public:
  using TCustomAction::TCustomAction;

  bool update() override;
  // Updates; if enabled then, moves the target's dataset. Throws what the move raises.
  bool execute() override;
  TDataSource* findTarget() const;  // nullptr when none

 protected:
  virtual bool enabledFor(const TDataSet& ds) const = 0;
  virtual void act(TDataSet& ds) = 0;
};

// Enabled while the dataset is open and not at BOF.
class TDataSetPrior : public TDataSetAction {
  Q_OBJECT

 public:
  using TDataSetAction::TDataSetAction;

 protected:
  bool enabledFor(const TDataSet& ds) const override { return ds.active() && !ds.bof(); }
  void act(TDataSet& ds) override { ds.prior(); }
};

// Enabled while the dataset is open and not at EOF.
class TDataSetNext : public TDataSetAction {
  Q_OBJECT

 public:
  using TDataSetAction::TDataSetAction;

 protected:
  bool enabledFor(const TDataSet& ds) const override { return ds.active() && !ds.eof(); }
  void act(TDataSet& ds) override { ds.next(); }
};

}  // namespace kit
