#pragma once
// TForm: a window module. Its window is a top-level widget made with the module, hidden,
// at the stored place with the stored outer size (frame and title bar included, as far
// as the window system reports them), on the button-face background, in the window font.
// Closing the main window requests the end of the main loop instead of hiding it.
//
// As it loads, the window scales its stored layout to the screen (scaling.h): the window
// font's height by the screen's density over PixelsPerInch, then every control by the
// height of "0" in that font over TextHeight; its outer size stays as stored. With
// AutoScroll on, the client area shows scroll bars while it is smaller than the extent
// of the visible controls, and a control that takes the focus is scrolled into view.

#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QString>
#include <QWidget>
#include <memory>

#include "kit/control.h"
#include "kit/fonts.h"
#include "kit/module.h"

namespace kit {

class ScrollBox;

class TForm : public TModule, public ControlParent {
  Q_OBJECT
  Q_PROPERTY(int Left READ left WRITE setLeft)
  Q_PROPERTY(int Top READ top WRITE setTop)
  Q_PROPERTY(int Width READ width WRITE setWidth)
  Q_PROPERTY(int Height READ height WRITE setHeight)
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)
  Q_PROPERTY(QString Color READ colorName WRITE setColorName)
  Q_PROPERTY(kit::TFont* Font READ font)
  Q_PROPERTY(int PixelsPerInch READ pixelsPerInch WRITE setPixelsPerInch)
  Q_PROPERTY(int TextHeight READ textHeight WRITE setTextHeight)
  Q_PROPERTY(bool OldCreateOrder READ oldCreateOrder WRITE setOldCreateOrder)
  Q_PROPERTY(bool AutoScroll READ autoScroll WRITE setAutoScroll)
  Q_PROPERTY(bool Visible READ visible WRITE setVisible)

 public:
  explicit TForm(TComponent* owner = nullptr);
  ~TForm() override;  // hides and destroys the window with the controls' widgets

  QWidget* window() const { return window_.get(); }
  // The scrolled area inside the window that holds the controls' widgets.
  QWidget* clientWidget() const override;
  QScrollBar* horzScrollBar() const;
  QScrollBar* vertScrollBar() const;

  // Outer place and size as stored.
  int left() const { return outer_.x(); }
  void setLeft(int v);
  int top() const { return outer_.y(); }
  void setTop(int v);
  int width() const { return outer_.width(); }
  void setWidth(int v);
  int height() const { return outer_.height(); }
  void setHeight(int v);
  QString caption() const { return caption_; }
  void setCaption(const QString& c);
  QString colorName() const { return color_; }
  void setColorName(const QString& c);
  TFont* font() const { return font_; }
  int pixelsPerInch() const { return pixelsPerInch_; }
  void setPixelsPerInch(int v) { pixelsPerInch_ = v; }
  int textHeight() const { return textHeight_; }
  void setTextHeight(int v) { textHeight_ = v; }
  bool oldCreateOrder() const { return oldCreateOrder_; }
  void setOldCreateOrder(bool v) { oldCreateOrder_ = v; }
  bool autoScroll() const { return autoScroll_; }
  void setAutoScroll(bool v);
  bool visible() const { return visible_; }
  void setVisible(bool v);  // stored false: the shell shows the window

  void createWindow() override;  // builds the native window, still hidden
  // Shows the window normal or maximised, activating it; the first tab stop that can take
  // the focus gets it, unless a control already has it.
  void show(bool maximized = false);

  // The idle pass: every visible control bound to an action lets it update itself, in
  // control order, each windowed control followed by its own controls.
  virtual void updateActions();
  // A key that reached the window unhandled: a bare access letter (no Ctrl, Alt or Meta)
  // presses the first visible, enabled control that owns it, unless the focused control
  // takes characters. True when a control was pressed.
  bool dialogKey(const QKeyEvent& e);

  // Keyboard focus. The tab order list: the windowed controls by TabOrder, each followed
  // at once by its own controls in theirs. A control can take the focus when it and its
  // parents are visible and enabled.
  QList<TControl*> tabOrderList();
  // The control holding the window's focus; nullptr when none (or the window itself) does.
  TControl* focusedControl() const;
  // Focuses the first tab stop of the list that can take the focus; false if none.
  bool focusFirst();
  // Tab (forward) and Shift+Tab: the next tab stop that can take the focus, wrapping; from
  // no focused control the first or the last. A field being left stores its text first
  // (it refuses the move if it cannot).
  bool focusNextTabStop(bool forward);
  // Arrow keys on controls that do not use them: the next control of the same parent that
  // can take the focus, wrapping, tab stops aside. False when there is none.
  bool focusSibling(TControl* from, bool forward);

  // The window module whose window is `w`; nullptr if none.
  static TForm* ofWindow(const QWidget* w);

  void loaded() override;

 private:
  friend class FormWindow;
  void applyFont();
  void applyPlacement();
  bool isMainForm() const;
  void scaleToScreen();

  std::unique_ptr<QWidget> window_;
  ScrollBox* box_ = nullptr;  // child of window_, which owns it
  TFont* font_;               // child QObject
  QRect outer_;
  QString caption_;
  QString color_ = QStringLiteral("clBtnFace");
  int pixelsPerInch_ = 96;
  int textHeight_ = 13;
  bool oldCreateOrder_ = false;
  bool autoScroll_ = true;
  bool visible_ = false;
  bool frameFitted_ = false;  // the client size has been corrected for the real frame
};

// Posts the request to end the main loop (a quit event to the application object): it
// takes effect after the events queued before it.
void requestEnd();

}  // namespace kit
