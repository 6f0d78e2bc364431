/*
 * Ties a Qt push button to an action: the action's state flows to the widget through
 * actionChanged(), and presses flow back through click(). Mouse, Space, Enter, the Alt shortcut
 * and dialogChar() end in click(), which checks the widget's state and reports what the action
 * throws. The action pointer is guarded by a free notification, and setAction() undoes the old
 * link before making the new one.
 */
#include "kit/bitbtn.h"

#include <QEvent>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QPushButton>

#include "kit/application.h"
#include "kit/form.h"

namespace kit {
namespace {

// The access letter is underlined always, not only while Alt is held.
class UnderlinedAccessKeys : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_UnderlineShortcut) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

class BitBtnWidget : public QPushButton {
 public:
  explicit BitBtnWidget(TBitBtn& owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    setDefault(false);
    auto* style = new UnderlinedAccessKeys;
    // setStyle() does not take ownership, so the button is made the style's parent to have it
    // freed.
    style->setParent(this);
    setStyle(style);
    connect(this, &QAbstractButton::clicked, this, [this] { owner_.click(); });
  }

 protected:
  bool event(QEvent* e) override {
    // Alt+letter: a press where the focus is, at once (the base class would take the
    // focus and press later).
    if (e->type() == QEvent::Shortcut) {
      owner_.click();
      return true;
    }
    return QPushButton::event(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    // Enter on the number pad carries KeypadModifier; masking it lets that key pass the NoModifier
    // test.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      e->accept();
      owner_.click();
      return;
    }
    // Arrows move the focus among the controls of the same parent.
    const bool forward = e->key() == Qt::Key_Right || e->key() == Qt::Key_Down;
    const bool back = e->key() == Qt::Key_Left || e->key() == Qt::Key_Up;
    if ((forward || back) && !(mods & Qt::AltModifier)) {
      if (TForm* form = TForm::ofWindow(window())) form->focusSibling(&owner_, forward);
      e->accept();
      return;
    }
    QPushButton::keyPressEvent(e);
  }

 private:
  TBitBtn& owner_;
};

}  // namespace

TBitBtn::TBitBtn(TComponent* owner) : TControl(owner, new BitBtnWidget(*this)) {
  setTabStop(true);
}

TBitBtn::~TBitBtn() {
  destroying();
}

QPushButton* TBitBtn::button() const {
  return static_cast<QPushButton*>(widget());
}

void TBitBtn::setCaption(const QString& c) {
  caption_ = c;
  if (QPushButton* b = button()) b->setText(c);
}

QChar TBitBtn::accessKey() const {
  // Stops one short of the end, so a trailing & gives no key. For "A&&B&C", i = 1 finds a pair and
  // goes on at 3, then i = 4 returns C.
  for (qsizetype i = 0; i + 1 < caption_.size(); ++i)
    if (caption_[i] == QLatin1Char('&')) {
      if (caption_[i + 1] != QLatin1Char('&')) return caption_[i + 1];
      ++i;  // "&&" shows one "&"
    }
  return {};
}

void TBitBtn::setAction(TCustomAction* a) {
  if (a == action_) return;
  if (action_) {
    disconnect(action_, nullptr, this, nullptr);
    removeFreeNotification(action_);
  }
  action_ = a;
  if (!a) return;
  freeNotification(a);
  connect(a, &TCustomAction::changed, this, &TBitBtn::actionChanged);
  actionChanged();
}

void TBitBtn::actionChanged() {
  if (!action_) return;
  if (action_->caption() != caption_) setCaption(action_->caption());
  if (action_->enabled() != enabled()) setEnabled(action_->enabled());
  if (action_->visible() != visible()) setVisible(action_->visible());
}

void TBitBtn::notification(TComponent* component, Operation operation) {
  TControl::notification(component, operation);
  if (operation == Operation::Remove && component == action_) action_ = nullptr;
}

void TBitBtn::click() {
  QPushButton* b = button();
  // Qt's isEnabled() and isVisible() take the ancestors into account, so a button in a disabled or
  // hidden container ignores the press although its own flags are on.
  if (!b || !b->isEnabled() || !b->isVisible() || !action_) return;
  try {
    action_->execute();
  } catch (...) {
    // Presses arrive through Qt event handlers, which exceptions must not leave.
    reportException(std::current_exception());
  }
}

void TBitBtn::updateAction() {
  if (action_) action_->update();
}

bool TBitBtn::dialogChar(QChar c) {
  const QChar key = accessKey();
  if (key.isNull() || key.toUpper() != c.toUpper()) return false;
  QPushButton* b = button();
  if (!b || !b->isEnabled() || !b->isVisible()) return false;
  // The key counts as handled even when no action is bound and click() does nothing.
  click();
  return true;
}

}  // namespace kit
