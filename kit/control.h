#pragma once
// TControl: a component shown as a widget of a window, with its place, size, visibility
// and font as stored. The widget lives inside its parent's client widget (the window, or
// an enclosing container control) and belongs to the control.

#include <QPointer>
#include <QWidget>

#include "kit/component.h"
#include "kit/fonts.h"

namespace kit {

// Something controls can be placed in: a window module's window or a container control.
class ControlParent {
 public:
  virtual QWidget* clientWidget() const = 0;  // where child controls' widgets live

 protected:
  ~ControlParent() = default;
};

// The client widget of `component` if it can hold controls, else nullptr.
QWidget* clientWidgetOf(TComponent* component);

class TControl;
// The controls placed directly in `parent` (a window module or a container control), in
// control order: the controls that are not windowed first, then the windowed ones, each
// group in creation order.
QList<TControl*> childControls(TComponent* parent);
// The control of `module` whose widget is `w` or holds it; nullptr if none.
TControl* controlOfWidget(const TComponent* module, const QWidget* w);

class TControl : public TComponent {
  Q_OBJECT
  Q_PROPERTY(int Left READ left WRITE setLeft)
  Q_PROPERTY(int Top READ top WRITE setTop)
  Q_PROPERTY(int Width READ width WRITE setWidth)
  Q_PROPERTY(int Height READ height WRITE setHeight)
  Q_PROPERTY(bool Visible READ visible WRITE setVisible)
  Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)
  Q_PROPERTY(kit::TFont* Font READ font)
  Q_PROPERTY(bool ParentFont READ parentFont WRITE setParentFont)
  Q_PROPERTY(int TabOrder READ tabOrder WRITE setTabOrder)
  Q_PROPERTY(bool TabStop READ tabStop WRITE setTabStop)

 public:
  ~TControl() override;  // destroys the widget if its window has not already

  // The widget; nullptr once its window has been destroyed.
  QWidget* widget() const { return widget_; }

  int left() const { return bounds_.x(); }
  void setLeft(int v);
  int top() const { return bounds_.y(); }
  void setTop(int v);
  int width() const { return bounds_.width(); }
  void setWidth(int v);
  int height() const { return bounds_.height(); }
  void setHeight(int v);
  QRect bounds() const { return bounds_; }  // in the parent's client area
  void setBounds(const QRect& r);

  bool visible() const { return visible_; }
  void setVisible(bool v);
  bool enabled() const { return enabled_; }
  void setEnabled(bool v);

  TFont* font() const { return font_; }
  // Off once a font of its own is stored; on, the control takes its parent's font.
  bool parentFont() const { return parentFont_; }
  void setParentFont(bool v);

  int tabOrder() const { return tabOrder_; }  // place among the parent's controls
  void setTabOrder(int v) { tabOrder_ = v; }
  bool tabStop() const { return tabStop_; }
  void setTabStop(bool v);

  // Scaling at load (scaling.h) by m/d: the four edges scaled and rounded, the size
  // following from them; a font of its own has its point size at `pixelsPerInch`
  // scaled and rounded. REQUIRES: d > 0, pixelsPerInch > 0.
  void scaleBy(int m, int d, int pixelsPerInch);

  // Places the widget in the client widget of `parent` (nested descriptions).
  void setParentComponent(TComponent* parent) override;
  void loaded() override;

  // Windowed controls can hold the focus and other controls; labels are not windowed.
  virtual bool isWindowed() const { return true; }
  // Whether typed characters go to the control (an edit box) rather than to the access
  // keys of the window.
  virtual bool wantsChars() const { return false; }
  // The idle pass: a control bound to an action lets it update itself.
  virtual void updateAction() {}
  // A bare access letter typed where no control takes characters; true when this control
  // was pressed by it.
  virtual bool dialogChar(QChar c) {
    (void)c;
    return false;
  }

 protected:
  // REQUIRES: widget has no parent yet; the control owns it from here on.
  TControl(TComponent* owner, QWidget* widget);

  // The font or the parent font changed; the widget already has the new font.
  virtual void fontChanged() {}
  // Bounds as the widget gets them; controls with a size of their own adjust `r`.
  virtual QRect adjustBounds(const QRect& r) const { return r; }
  void applyBounds();

 private:
  void applyFont();

  QPointer<QWidget> widget_;
  TFont* font_;  // child QObject
  QRect bounds_;
  bool visible_ = true;
  bool enabled_ = true;
  bool parentFont_ = true;
  bool tabStop_ = false;
  int tabOrder_ = -1;
};

}  // namespace kit
