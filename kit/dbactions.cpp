/*
 * Picks the dataset an action works on by asking controls for their data source, first in the
 * active form and then in the main form. Nothing found is kept, so update() and execute() each
 * search again and follow focus and window changes.
 */
#include "kit/dbactions.h"

#include <QApplication>

#include "kit/application.h"
#include "kit/control.h"
#include "kit/form.h"

namespace kit {
namespace {

TDataSource* offeredBy(TComponent* c) {
  auto* aware = dynamic_cast<DataAwareControl*>(c);
  TDataSource* ds = aware ? aware->boundDataSource() : nullptr;
  return ds && ds->dataSet() ? ds : nullptr;
}

TDataSource* searchControls(TComponent* parent) {
  for (TControl* c : childControls(parent)) {
    if (!c->visible()) continue;
    if (TDataSource* ds = offeredBy(c)) return ds;
    if (c->isWindowed() && c->widget() && c->widget()->isVisible())
      if (TDataSource* ds = searchControls(c)) return ds;
  }
  return nullptr;
}

TDataSource* searchForm(TForm* form) {
  if (!form || !form->window() || !form->window()->isVisible()) return nullptr;
  // Focus in another window is ignored, so it cannot steer the search of this form.
  if (const QWidget* f = QApplication::focusWidget(); f && f->window() == form->window())
    if (TDataSource* ds = offeredBy(controlOfWidget(form, f))) return ds;
  if (TDataSource* ds = offeredBy(form)) return ds;
  return searchControls(form);
}

}  // namespace

TDataSource* TDataSetAction::findTarget() const {
  TForm* active = TForm::ofWindow(QApplication::activeWindow());
  if (TDataSource* ds = searchForm(active)) return ds;
  const TApplication* app = TApplication::instance();
  auto* main = qobject_cast<TForm*>(app ? app->mainForm() : nullptr);
  // Avoids searching the same form twice; with no form at all both pointers are null.
  return main != active ? searchForm(main) : nullptr;
}

bool TDataSetAction::update() {
  TDataSource* target = findTarget();
  if (!target) {
    if (disableIfNoHandler()) setEnabled(false);
    return false;
  }
  setEnabled(enabledFor(*target->dataSet()));
  return true;
}

bool TDataSetAction::execute() {
  update();
  if (!enabled()) return false;
  TDataSource* target = findTarget();
  // Needed besides the enabled test, as update() leaves the action enabled without a target when
  // disableIfNoHandler() is off.
  if (!target) return false;
  act(*target->dataSet());
  return true;
}

}  // namespace kit
