#pragma once
// TLabel: a line of text on an opaque rectangle. The rectangle is filled with the
// parent's background and the text drawn from its top-left corner on one line, clipped.
// With AutoSize on (the default) the label takes the extent of its text in its font,
// keeping its left and top edges. It takes no focus and reacts to nothing.

#include <QString>

#include "kit/control.h"

namespace kit {

class TLabel : public TControl {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)
  Q_PROPERTY(bool AutoSize READ autoSize WRITE setAutoSize)
  Q_PROPERTY(bool Transparent READ transparent WRITE setTransparent)

 public:
  explicit TLabel(TComponent* owner = nullptr);

  QString caption() const { return caption_; }
  void setCaption(const QString& text);
  bool autoSize() const { return autoSize_; }
  void setAutoSize(bool on);
  bool transparent() const { return transparent_; }
  void setTransparent(bool on);

  bool isWindowed() const override { return false; }

 protected:
  void fontChanged() override;
  QRect adjustBounds(const QRect& r) const override;

 private:
  QString caption_;
  bool autoSize_ = true;
  bool transparent_ = false;
};

}  // namespace kit
