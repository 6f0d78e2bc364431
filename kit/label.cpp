/*
 * Draws a one-line caption on a plain widget and presents it to screen readers as static text.
 * TLabel holds the settings and passes its caption to the widget, which keeps a copy for painting
 * and for its accessible interface, but asks the label about transparency at each paint.
 */
#include "kit/label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace kit {
namespace {

QAccessibleInterface* labelAccessible(const QString& className, QObject* object);

class LabelWidget : public QWidget {
 public:
  explicit LabelWidget(const TLabel& label) : label_(label) {
    // Before any accessibility event of this widget can ask for its interface.
    static const bool installed = (QAccessible::installFactory(labelAccessible), true);
    (void)installed;
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The caption, kept here for screen readers, which may ask while the label is made.
  QString text() const { return text_; }
  void setText(const QString& text) { text_ = text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!label_.transparent()) p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
  }

 private:
  const TLabel& label_;
  QString text_;
};

// Screen readers announce a label as static text named by its caption.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(LabelWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const LabelWidget*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* labelAccessible(const QString& className, QObject* object) {
  // LabelWidget has no meta-object of its own, so it arrives here as "QWidget", as other plain
  // widgets do; the cast picks out the labels.
  if (className != QLatin1String("QWidget")) return nullptr;
  auto* w = dynamic_cast<LabelWidget*>(object);
  return w ? new LabelAccessible(w) : nullptr;
}

}  // namespace

// The label's own members do not exist yet at this point, so the widget's constructor may only
// store the reference, not read through it.
TLabel::TLabel(TComponent* owner) : TControl(owner, new LabelWidget(*this)) {}

void TLabel::setCaption(const QString& text) {
  // Stored before applyBounds because adjustBounds measures caption_.
  caption_ = text;
  applyBounds();
  if (!widget()) return;
  static_cast<LabelWidget*>(widget())->setText(text);
  widget()->update();
  if (QAccessible::isActive()) {
    QAccessibleEvent e(widget(), QAccessible::NameChanged);
    QAccessible::updateAccessibility(&e);
  }
}

void TLabel::setAutoSize(bool on) {
  autoSize_ = on;
  applyBounds();
}

void TLabel::setTransparent(bool on) {
  transparent_ = on;
  if (widget()) widget()->update();
}

void TLabel::fontChanged() {
  applyBounds();
  if (widget()) widget()->update();
}

QRect TLabel::adjustBounds(const QRect& r) const {
  // While loading, the stored rectangle is kept. Afterwards a caption 40 pixels wide in a font 13
  // high, placed at (10, 20), gives a 40 by 13 rectangle at (10, 20).
  if (!autoSize_ || !widget() || isLoading()) return r;
  const QFontMetrics fm(widget()->font());
  return QRect(r.topLeft(), QSize(fm.horizontalAdvance(caption_), fm.height()));
}

}  // namespace kit
