#include "kit/groupbox.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>

namespace kit {
namespace {

constexpr int kCaptionIndent = 8;  // caption's left edge, from the frame's

// A QGroupBox for its accessible role (a grouping named by its caption), drawn as an
// etched frame whose top line runs through the middle of the caption's line.
class GroupBoxWidget : public QGroupBox {
 public:
  GroupBoxWidget() { setFocusPolicy(Qt::NoFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    const QRect frame = rect().adjusted(0, fm.height() / 2, 0, 0);
    // The light line one pixel right of and below the dark one makes the etch.
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, -1, -1));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(frame.adjusted(0, 0, -2, -2));
    if (title().isEmpty()) return;
    const QRect text(kCaptionIndent, 0,
                     std::min(fm.horizontalAdvance(title()), width() - kCaptionIndent),
                     fm.height());
    p.fillRect(text, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
  }
};

}  // namespace

TGroupBox::TGroupBox(TComponent* owner) : TControl(owner, new GroupBoxWidget) {}

void TGroupBox::setCaption(const QString& text) {
  caption_ = text;
  if (auto* box = static_cast<QGroupBox*>(widget())) box->setTitle(text);
}

}  // namespace kit
