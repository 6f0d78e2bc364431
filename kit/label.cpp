#include "kit/label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace kit {
namespace {

class LabelWidget : public QWidget {
 public:
  explicit LabelWidget(const TLabel& label) : label_(label) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!label_.transparent()) p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label_.caption());
  }

 private:
  const TLabel& label_;
};

}  // namespace

TLabel::TLabel(TComponent* owner) : TControl(owner, new LabelWidget(*this)) {}

void TLabel::setCaption(const QString& text) {
  caption_ = text;
  applyBounds();
  if (widget()) widget()->update();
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
  if (!autoSize_ || !widget() || isLoading()) return r;
  const QFontMetrics fm(widget()->font());
  return QRect(r.topLeft(), QSize(fm.horizontalAdvance(caption_), fm.height()));
}

}  // namespace kit
