#pragma once
// TGroupBox: an etched frame with a caption on its top edge that holds other controls.
// Enclosed controls are placed relative to its top-left corner. It takes no focus.

#include <QString>

#include "kit/control.h"

namespace kit {

class TGroupBox : public TControl, public ControlParent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)

 public:
  explicit TGroupBox(TComponent* owner = nullptr);

  QString caption() const { return caption_; }
  void setCaption(const QString& text);

  QWidget* clientWidget() const override { return widget(); }

 private:
  QString caption_;
};

}  // namespace kit
