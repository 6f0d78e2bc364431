#include "kit/radiobutton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <algorithm>

#include "kit/form.h"

namespace kit {
namespace {
QAccessibleInterface* optionAccessible(const QString& className, QObject* object);
}

// The widget: a QRadioButton whose checked state is the option's. Qt's own exclusivity
// and arrow-key handling are off; the option decides.
class OptionButton : public QRadioButton {
 public:
  explicit OptionButton(TRadioButton& option) : option_(option) {
    // Before the first accessibility event of this widget asks for its interface.
    static const bool installed = (QAccessible::installFactory(optionAccessible), true);
    (void)installed;
    setAutoExclusive(false);
    setFocusPolicy(Qt::ClickFocus);  // TabFocus is added while selected
    // Someone other than the option (an assistive tool's toggle) changed the mark.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
      if (showing_) return;
      if (on)
        option_.setChecked(true);
      else
        option_.showChecked();  // the student cannot clear a selection
    });
  }

  void showMark(bool on) {
    showing_ = true;
    setChecked(on);
    showing_ = false;
  }

 protected:
  // The whole rectangle takes the click, not only the mark and the caption.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void nextCheckState() override { option_.setChecked(true); }

  // The press focuses the option first; where the focus cannot move (a field being left
  // refuses its text) the press is dropped, so its release selects nothing.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      // A spontaneous press has had its try already (QApplication gives the focus first).
      if (window()->focusWidget() != this && !e->spontaneous()) setFocus(Qt::MouseFocusReason);
      if (window()->focusWidget() != this) {
        e->accept();
        return;
      }
    }
    QRadioButton::mousePressEvent(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    const bool alt = e->modifiers() & Qt::AltModifier;
    switch (e->key()) {
      case Qt::Key_Right:
      case Qt::Key_Down:
        if (alt) break;
        option_.moveFocus(true);
        return;
      case Qt::Key_Left:
      case Qt::Key_Up:
        if (alt) break;
        option_.moveFocus(false);
        return;
      case Qt::Key_Space:
        QRadioButton::keyPressEvent(e);  // pressed now, selected on release
        return;
      default:
        break;
    }
    e->ignore();
  }

 private:
  TRadioButton& option_;
  bool showing_ = false;
};

namespace {

// Qt names a button without Qt's own exclusivity a check box; a screen reader must hear
// a radio button, named by its caption, with its checked state.
class OptionAccessible : public QAccessibleWidget {
 public:
  explicit OptionAccessible(OptionButton* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return QString(button()->text()).remove(QLatin1Char('&'));
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    s.pressed = button()->isDown();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction())
      button()->click();  // selects, as a click does
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* optionAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QRadioButton")) return nullptr;
  auto* w = dynamic_cast<OptionButton*>(object);
  return w ? new OptionAccessible(w) : nullptr;
}

}  // namespace

TRadioButton::TRadioButton(TComponent* owner) : TControl(owner, new OptionButton(*this)) {
  setTabStop(false);
}

QAbstractButton* TRadioButton::button() const {
  return static_cast<QAbstractButton*>(widget());
}

void TRadioButton::setCaption(const QString& text) {
  caption_ = text;
  if (QAbstractButton* b = button()) b->setText(text);
}

void TRadioButton::setChecked(bool on) {
  if (on == checked_) return;
  checked_ = on;
  setTabStop(on);
  showChecked();
  if (!on) return;
  for (TRadioButton* other : options())
    if (other != this) other->setChecked(false);
}

void TRadioButton::showChecked() {
  if (auto* b = static_cast<OptionButton*>(widget())) b->showMark(checked_);
}

QList<TRadioButton*> TRadioButton::options() const {
  QList<TRadioButton*> list;
  if (!widget() || !owner()) return list;
  for (TComponent* c : owner()->components())
    if (auto* o = qobject_cast<TRadioButton*>(c);
        o && o->widget() && o->widget()->parentWidget() == widget()->parentWidget())
      list << o;
  std::stable_sort(list.begin(), list.end(),
                   [](TRadioButton* a, TRadioButton* b) { return a->tabOrder() < b->tabOrder(); });
  return list;
}

void TRadioButton::moveFocus(bool forward) {
  // The window's own arrow-key move between controls of one parent; the option it
  // reaches is selected.
  TForm* form = widget() ? TForm::ofWindow(widget()->window()) : nullptr;
  if (!form || !form->focusSibling(this, forward)) return;
  if (auto* reached = qobject_cast<TRadioButton*>(form->focusedControl()))
    reached->setChecked(true);
}

}  // namespace kit
