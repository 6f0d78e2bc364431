/*
 * Signals real changes of an action's state and keeps the links between actions and their list in
 * step. Joining through a parent and both destructors go through setActionList, which edits the
 * two sides together.
 */
#include "kit/action.h"

namespace kit {

TCustomAction::TCustomAction(TComponent* owner) : TComponent(owner) {}

TCustomAction::~TCustomAction() {
  setActionList(nullptr);
}

void TCustomAction::setCaption(const QString& c) {
  if (c == caption_) return;
  caption_ = c;
  emit changed();
}

void TCustomAction::setEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  emit changed();
}

void TCustomAction::setVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  emit changed();
}

void TCustomAction::setActionList(TActionList* list) {
  if (list == list_) return;
  if (list_) list_->actions_.removeAll(this);
  list_ = list;
  if (list_) list_->actions_.append(this);
}

void TCustomAction::setParentComponent(TComponent* parent) {
  if (auto* list = qobject_cast<TActionList*>(parent)) setActionList(list);
}

TActionList::~TActionList() {
  // Walks a copy, since each setActionList(nullptr) removes an entry from actions_.
  for (TCustomAction* a : QList<TCustomAction*>(actions_)) a->setActionList(nullptr);
}

}  // namespace kit
