#pragma once
// TBitBtn: a push button showing a text caption (custom kind: no picture), bound to an
// action whose caption, enabled state and visibility it mirrors from binding on.
//
// A press executes the action; a failure is reported, not thrown. It is pressed by the
// mouse, by Enter (without Shift, Ctrl or Alt) or Space while it holds the focus, by
// Alt+its access letter anywhere in its window (the focus stays where it is), and by the
// bare letter where the focused control takes no characters or no control is focused
// (the window's dialogChar). A disabled button cannot be pressed. The access letter is
// always drawn underlined; the `&` is not shown, nor read by a screen reader.

#include <QPointer>
#include <QString>

#include "kit/action.h"
#include "kit/control.h"

class QPushButton;

namespace kit {

class TBitBtn : public TControl {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)
  Q_PROPERTY(kit::TCustomAction* Action READ action WRITE setAction)

 public:
  explicit TBitBtn(TComponent* owner = nullptr);
  ~TBitBtn() override;

  QPushButton* button() const;  // nullptr once the window is gone

  QString caption() const { return caption_; }
  void setCaption(const QString& c);
  // The letter after a single `&` of the caption, or a null character.
  QChar accessKey() const;

  TCustomAction* action() const { return action_; }
  // Takes the action's caption, enabled state and visibility now and at every change.
  void setAction(TCustomAction* a);

  // One press: executes the action if the button can be pressed.
  void click();

  void updateAction() override;
  bool dialogChar(QChar c) override;

 protected:
  void notification(TComponent* component, Operation operation) override;

 private:
  void actionChanged();

  QPointer<TCustomAction> action_;
  QString caption_;
};

}  // namespace kit
