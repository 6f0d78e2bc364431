#pragma once
// TRadioButton: an option with a circular mark and its caption, one of the options that
// share a parent control. At most one option of a parent is selected (Checked), and an
// option is a tab stop exactly while it is selected.
//
// Mouse: a press focuses the option without selecting it; a release over the same option
// selects it. Keys while it has the focus: Right/Down and Left/Up move the focus to the
// next or previous option of the parent by TabOrder, wrapping around, and select an
// unselected option they reach; Space selects; all other keys (letters, Enter, Esc, Tab)
// pass on to the enclosing controls and the window.

#include <QList>
#include <QString>

#include "kit/control.h"

class QAbstractButton;

namespace kit {

class TRadioButton : public TControl {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)
  Q_PROPERTY(bool Checked READ checked WRITE setChecked)

 public:
  explicit TRadioButton(TComponent* owner = nullptr);

  QString caption() const { return caption_; }
  void setCaption(const QString& text);

  bool checked() const { return checked_; }
  // Selecting clears every other option of the same parent; selecting the selected option
  // changes nothing. Either way TabStop follows.
  void setChecked(bool on);

  QAbstractButton* button() const;  // nullptr once the window is gone

 private:
  friend class OptionButton;
  // The options of the same parent, by TabOrder (stored order among equals).
  QList<TRadioButton*> options() const;
  // Arrow keys: the window moves the focus to the next (or previous) control of the same
  // parent that can take it, wrapping; an option reached so is selected.
  void moveFocus(bool forward);
  void showChecked();

  QString caption_;
  bool checked_ = false;
};

}  // namespace kit
