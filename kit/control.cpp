/*
 * Connects components to Qt widgets: the stored values are the master copy, and setters write the
 * member first, then the widget if it still exists. Changes of place or size go through
 * setBounds() to applyBounds(), font changes through applyFont(), and loaded() runs both again
 * after the description is read. The lookups go the other way, matching widgets against the
 * module's component list.
 */
#include "kit/control.h"

#include <QEvent>
#include <cstdlib>

#include "kit/scaling.h"

namespace kit {

QWidget* clientWidgetOf(TComponent* component) {
  if (auto* p = dynamic_cast<ControlParent*>(component)) return p->clientWidget();
  return nullptr;
}

QList<TControl*> childControls(TComponent* parent) {
  QList<TControl*> plain, windowed;
  const QWidget* client = clientWidgetOf(parent);
  if (!client) return plain;
  // Controls belong to the module; a nested one lives in its container's client widget.
  const TComponent* module = parent;
  while (module->owner() && qobject_cast<const TControl*>(module)) module = module->owner();
  // The walk above ends at the first owner that is not a control. Its list holds nested controls
  // too, so the widget's parent decides which ones sit directly in this container.
  for (TComponent* c : module->components())
    if (auto* ctl = qobject_cast<TControl*>(c);
        ctl && ctl->widget() && ctl->widget()->parentWidget() == client)
      (ctl->isWindowed() ? windowed : plain).append(ctl);
  return plain + windowed;
}

TControl* controlOfWidget(const TComponent* module, const QWidget* w) {
  // Climbs from the innermost widget, so the nearest enclosing control wins, and stops after the
  // window.
  for (; w; w = w->isWindow() ? nullptr : w->parentWidget())
    for (TComponent* c : module->components())
      if (auto* ctl = qobject_cast<TControl*>(c); ctl && ctl->widget() == w) return ctl;
  return nullptr;
}

TControl::TControl(TComponent* owner, QWidget* widget)
    : TComponent(owner), widget_(widget), font_(new TFont(this)) {
  if (QWidget* parent = clientWidgetOf(owner)) widget->setParent(parent);
  widget->setAutoFillBackground(false);
  connect(font_, &TFont::changed, this, [this] {
    parentFont_ = false;
    applyFont();
  });
}

TControl::~TControl() {
  delete widget_.data();
}

void TControl::setLeft(int v) {
  setBounds(QRect(v, bounds_.y(), bounds_.width(), bounds_.height()));
}
void TControl::setTop(int v) {
  setBounds(QRect(bounds_.x(), v, bounds_.width(), bounds_.height()));
}
void TControl::setWidth(int v) {
  setBounds(QRect(bounds_.x(), bounds_.y(), v, bounds_.height()));
}
void TControl::setHeight(int v) {
  setBounds(QRect(bounds_.x(), bounds_.y(), bounds_.width(), v));
}

void TControl::setBounds(const QRect& r) {
  bounds_ = r;
  applyBounds();
}

void TControl::applyBounds() {
  // The adjusted rectangle is stored back, so getters and later setters start from what the widget
  // was given.
  bounds_ = adjustBounds(bounds_);
  if (widget_) widget_->setGeometry(bounds_);
}

void TControl::setVisible(bool v) {
  visible_ = v;
  if (widget_) widget_->setVisible(v);
}

void TControl::setEnabled(bool v) {
  enabled_ = v;
  if (!widget_) return;
  // The focus does not move on to another control: it rests on the window itself (also
  // while the window is not active yet, as when the first idle pass runs before that).
  const QWidget* f = widget_->window()->focusWidget();
  // Done before disabling, because Qt passes the focus on from a widget that is disabled while
  // holding it.
  if (!v && f && (f == widget_ || widget_->isAncestorOf(f)))
    widget_->window()->setFocus(Qt::OtherFocusReason);
  widget_->setEnabled(v);
}

void TControl::setParentFont(bool v) {
  parentFont_ = v;
  applyFont();
}

void TControl::setTabStop(bool v) {
  tabStop_ = v;
  if (!widget_) return;
  Qt::FocusPolicy p = widget_->focusPolicy();
  widget_->setFocusPolicy(v ? Qt::FocusPolicy(p | Qt::TabFocus)
                            : Qt::FocusPolicy(p & ~Qt::TabFocus));
}

void TControl::scaleBy(int m, int d, int pixelsPerInch) {
  // Scaling edges keeps neighbours touching. With m/d = 4/3, x = 4 and width 10 give left 5 and
  // right 19, so width 14, where scaling the width alone would give 13.
  const int left = mulDiv(bounds_.x(), m, d);
  const int top = mulDiv(bounds_.y(), m, d);
  const int right = mulDiv(bounds_.x() + bounds_.width(), m, d);
  const int bottom = mulDiv(bounds_.y() + bounds_.height(), m, d);
  setBounds(QRect(left, top, right - left, bottom - top));
  if (parentFont_) return;
  const int height = font_->height();
  // Rounds in whole points: at 96 pixels per inch with m/d = 5/4, height -11 becomes 8 points,
  // then 10, then 13 pixels, stored as -13.
  const int points = mulDiv(std::abs(height), 72, pixelsPerInch);
  const int pixels = mulDiv(mulDiv(points, m, d), pixelsPerInch, 72);
  font_->setHeight(height < 0 ? -pixels : pixels);
}

void TControl::setParentComponent(TComponent* parent) {
  if (QWidget* client = clientWidgetOf(parent); client && widget_) {
    widget_->setParent(client);
    // setParent() hides the widget and can move it, so place and visibility are applied again.
    widget_->setGeometry(bounds_);
    widget_->setVisible(visible_);
  }
}

void TControl::applyFont() {
  if (!widget_) return;
  if (parentFont_) {
    // Take the parent's font and colour again.
    widget_->setFont(QFont());
    widget_->setAttribute(Qt::WA_SetFont, false);
    widget_->setPalette(QPalette());
    widget_->setAttribute(Qt::WA_SetPalette, false);
  } else {
    widget_->setFont(font_->font());
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::WindowText, font_->color());
    pal.setColor(QPalette::Text, font_->color());
    widget_->setPalette(pal);
  }
  fontChanged();
}

void TControl::loaded() {
  TComponent::loaded();
  // The font goes first, so an adjustBounds() override that measures text sees the final one.
  applyFont();
  applyBounds();
}

}  // namespace kit
