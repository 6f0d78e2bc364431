#include "kit/form.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <functional>

#include "kit/application.h"
#include "kit/loader.h"
#include "kit/scaling.h"

namespace kit {

// Holds the controls. Its minimum size is their extent (largest right and bottom edge of
// the visible ones), below which the scroll box shows scroll bars.
class ClientArea : public QWidget {
 public:
  ClientArea() {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
  }

 protected:
  void childEvent(QChildEvent* e) override {
    QWidget::childEvent(e);
    if (e->added() && e->child()->isWidgetType()) e->child()->installEventFilter(this);
    if (e->added() || e->removed()) updateExtent();
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        updateExtent();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, e);
  }

 private:
  void updateExtent() {
    QSize extent(0, 0);
    for (QObject* o : children()) {
      if (!o->isWidgetType()) continue;
      const auto* w = static_cast<QWidget*>(o);
      if (w->isVisibleTo(this))
        extent = extent.expandedTo(QSize(w->x() + w->width(), w->y() + w->height()));
    }
    if (extent != minimumSize()) setMinimumSize(extent);
  }
};

// The window's client area with automatic scrolling. Keys no control takes go on to the
// window rather than scrolling; a control that takes the focus is scrolled into view.
class ScrollBox : public QScrollArea {
 public:
  explicit ScrollBox(QWidget* window) : QScrollArea(window) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(new ClientArea);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && widget()->isAncestorOf(now)) scrollIntoView(now);
      });
  }

 protected:
  // The whole control, its leading edges first where it is larger than the view (Qt's
  // ensureWidgetVisible shows only a text field's caret).
  void scrollIntoView(QWidget* w) {
    const QRect r(w->mapTo(widget(), QPoint(0, 0)), w->size());
    scrollBar(horizontalScrollBar(), r.x(), r.width(), viewport()->width());
    scrollBar(verticalScrollBar(), r.y(), r.height(), viewport()->height());
  }
  static void scrollBar(QScrollBar* bar, int start, int length, int view) {
    int v = bar->value();
    if (start + length > v + view) v = start + length - view;
    if (start < v) v = start;
    bar->setValue(v);
  }

  void keyPressEvent(QKeyEvent* e) override { e->ignore(); }
};

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form) : form_(form) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The main window ends the program; it stays on screen until the loop returns.
    if (form_.isMainForm()) {
      e->ignore();
      requestEnd();
    } else {
      e->accept();
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (form_.box_) form_.box_->setGeometry(rect());
    fitFrame();
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    fitFrame();
  }
  bool event(QEvent* e) override {
    // Becoming active with no control focused: the first tab stop that can take it (Qt
    // then gives the focus to the window's focus widget). The first activation belongs to
    // showing, which placed the focus already; the first idle pass may have left it on the
    // window since.
    if (e->type() == QEvent::WindowActivate) {
      if (!focusWidget() || (focusWidget() == this && activated_)) form_.focusFirst();
      activated_ = true;
    }
    return QWidget::event(e);
  }
  bool focusNextPrevChild(bool next) override { return form_.focusNextTabStop(next); }
  void keyPressEvent(QKeyEvent* e) override {
    if (form_.dialogKey(*e)) {
      e->accept();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    fitFrame();  // where the window system knows the frame before the first move
  }

 private:
  // The stored size is the outer one; once the window system tells the frame, the
  // client area is made smaller by it, once. A size the student or the show state has
  // already given the window stays.
  void fitFrame() {
    if (form_.frameFitted_ || !isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame == client) return;
    form_.frameFitted_ = true;
    if (size() != form_.outer_.size()) return;
    resize(form_.outer_.width() - (frame.width() - client.width()),
           form_.outer_.height() - (frame.height() - client.height()));
  }

  TForm& form_;
  bool activated_ = false;  // has been the active window
};

void requestEnd() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
}

TForm::TForm(TComponent* owner)
    : TModule(owner, Kind::Window),
      window_(std::make_unique<FormWindow>(*this)),
      box_(new ScrollBox(window_.get())),
      font_(new TFont(this)) {
  window_->setAttribute(Qt::WA_QuitOnClose, false);
  window_->setAutoFillBackground(true);
  connect(font_, &TFont::changed, this, [this] { applyFont(); });
  setColorName(color_);
  applyFont();
}

TForm::~TForm() {
  destroying();
  if (window_) window_->hide();
  window_.reset();
}

void TForm::setLeft(int v) {
  outer_.moveLeft(v);
  applyPlacement();
}
void TForm::setTop(int v) {
  outer_.moveTop(v);
  applyPlacement();
}
void TForm::setWidth(int v) {
  outer_.setWidth(v);
  applyPlacement();
}
void TForm::setHeight(int v) {
  outer_.setHeight(v);
  applyPlacement();
}

void TForm::applyPlacement() {
  // Until the window system reports a frame, the outer size is the client size.
  window_->move(outer_.topLeft());
  window_->resize(std::max(outer_.width(), 1), std::max(outer_.height(), 1));
}

void TForm::setCaption(const QString& c) {
  caption_ = c;
  window_->setWindowTitle(c);
}

void TForm::setColorName(const QString& c) {
  color_ = c;
  QPalette pal = window_->palette();
  const QColor bg = colorByName(c);
  if (bg.isValid()) pal.setColor(QPalette::Window, bg);
  window_->setPalette(pal);
}

void TForm::applyFont() {
  window_->setFont(font_->font());
  QPalette pal = window_->palette();
  pal.setColor(QPalette::WindowText, font_->color());
  window_->setPalette(pal);
}

void TForm::setVisible(bool v) {
  visible_ = v;
  if (!isLoading()) window_->setVisible(v);
}

void TForm::createWindow() {
  window_->setAttribute(Qt::WA_DontShowOnScreen, false);
  window_->winId();  // native window made now, still unmapped
}

void TForm::show(bool maximized) {
  if (maximized)
    window_->showMaximized();
  else
    window_->showNormal();
  // The first tab stop that can take the focus has it as the window becomes active, also
  // when the window system activates it only after the first idle pass.
  if (!window_->focusWidget()) focusFirst();
  window_->raise();
  window_->activateWindow();
}

namespace {

void updateActionsIn(TComponent* parent) {
  for (TControl* c : childControls(parent)) {
    if (!c->visible()) continue;
    c->updateAction();
    if (c->isWindowed()) updateActionsIn(c);
  }
}

bool dialogCharIn(TComponent* parent, QChar ch) {
  for (TControl* c : childControls(parent)) {
    if (!c->visible() || !c->enabled()) continue;
    if (c->dialogChar(ch)) return true;
    if (c->isWindowed() && dialogCharIn(c, ch)) return true;
  }
  return false;
}

}  // namespace

void TForm::updateActions() {
  updateActionsIn(this);
}

bool TForm::dialogKey(const QKeyEvent& e) {
  const Qt::KeyboardModifiers mods = e.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (mods != Qt::NoModifier || e.text().size() != 1 || !e.text()[0].isLetterOrNumber())
    return false;
  const QWidget* f = QApplication::focusWidget();
  if (const TControl* c = f ? controlOfWidget(this, f) : nullptr; c && c->wantsChars())
    return false;
  return dialogCharIn(this, e.text()[0]);
}

namespace {

void appendTabOrder(TComponent* parent, QList<TControl*>& list) {
  QList<TControl*> kids;
  for (TControl* c : childControls(parent))
    if (c->isWindowed()) kids.append(c);
  std::stable_sort(kids.begin(), kids.end(),
                   [](TControl* a, TControl* b) { return a->tabOrder() < b->tabOrder(); });
  for (TControl* c : kids) {
    list.append(c);
    appendTabOrder(c, list);
  }
}

bool canFocus(const TControl* c) {
  const QWidget* w = c->widget();
  return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

// From `from` (or, when it is not in the list, from before the start or after the end),
// the next entry in `list` that `fits`, wrapping; nullptr if none.
TControl* nextIn(const QList<TControl*>& list, const TControl* from, bool forward,
                 const std::function<bool(const TControl*)>& fits) {
  const qsizetype n = list.size();
  const qsizetype at = list.indexOf(const_cast<TControl*>(from));
  for (qsizetype step = 1; step <= n; ++step) {
    const qsizetype i =
        at < 0 ? (forward ? step - 1 : n - step) : ((at + (forward ? step : -step)) % n + n) % n;
    if (list[i] != from && fits(list[i])) return list[i];
  }
  return nullptr;
}

}  // namespace

QList<TControl*> TForm::tabOrderList() {
  QList<TControl*> list;
  appendTabOrder(this, list);
  return list;
}

TControl* TForm::focusedControl() const {
  const QWidget* f = window_->focusWidget();
  return f && f != window_.get() ? controlOfWidget(this, f) : nullptr;
}

bool TForm::focusFirst() {
  for (TControl* c : tabOrderList())
    if (c->tabStop() && canFocus(c)) {
      c->widget()->setFocus(Qt::ActiveWindowFocusReason);
      return true;
    }
  return false;
}

bool TForm::focusNextTabStop(bool forward) {
  TControl* to = nextIn(tabOrderList(), focusedControl(), forward,
                        [](const TControl* c) { return c->tabStop() && canFocus(c); });
  if (to) to->widget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool TForm::focusSibling(TControl* from, bool forward) {
  if (!from || !from->widget()) return false;
  QList<TControl*> siblings;
  for (TControl* c : tabOrderList())
    if (c->widget()->parentWidget() == from->widget()->parentWidget()) siblings.append(c);
  TControl* to = nextIn(siblings, from, forward, canFocus);
  if (to) to->widget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return to != nullptr;
}

TForm* TForm::ofWindow(const QWidget* w) {
  if (!w) return nullptr;
  for (TModule* m : registeredModules())
    if (auto* f = qobject_cast<TForm*>(m); f && f->window() == w) return f;
  return nullptr;
}

bool TForm::isMainForm() const {
  const TApplication* app = TApplication::instance();
  return app && app->mainForm() == this;
}

QWidget* TForm::clientWidget() const {
  return box_->widget();
}
QScrollBar* TForm::horzScrollBar() const {
  return box_->horizontalScrollBar();
}
QScrollBar* TForm::vertScrollBar() const {
  return box_->verticalScrollBar();
}

void TForm::setAutoScroll(bool v) {
  autoScroll_ = v;
  const Qt::ScrollBarPolicy p = v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  box_->setHorizontalScrollBarPolicy(p);
  box_->setVerticalScrollBarPolicy(p);
}

void TForm::scaleToScreen() {
  const ScreenMeasure& screen = ScreenMeasure::current();
  const int ppi = screen.pixelsPerInch();
  if (ppi <= 0 || pixelsPerInch_ <= 0 || textHeight_ <= 0) return;
  if (ppi != pixelsPerInch_) font_->setHeight(mulDiv(font_->height(), ppi, pixelsPerInch_));
  const int h = screen.textHeight(font_->font());
  if (h > 0 && h != textHeight_) {
    // The controls are still loading: labels and fields fit themselves to their scaled
    // fonts in their own after-load steps, which follow this one.
    for (TComponent* c : components())
      if (auto* ctl = qobject_cast<TControl*>(c)) ctl->scaleBy(h, textHeight_, ppi);
  }
  pixelsPerInch_ = ppi;
  if (h > 0) textHeight_ = h;
}

void TForm::loaded() {
  TModule::loaded();
  scaleToScreen();
  // Tab chain: the controls of each parent in their stored TabOrder.
  QList<TControl*> controls;
  for (TComponent* c : components())
    if (auto* ctl = qobject_cast<TControl*>(c); ctl && ctl->widget() && ctl->tabOrder() >= 0)
      controls << ctl;
  std::stable_sort(controls.begin(), controls.end(), [](TControl* a, TControl* b) {
    if (a->widget()->parentWidget() != b->widget()->parentWidget())
      return a->widget()->parentWidget() < b->widget()->parentWidget();
    return a->tabOrder() < b->tabOrder();
  });
  for (qsizetype i = 1; i < controls.size(); ++i)
    if (controls[i - 1]->widget()->parentWidget() == controls[i]->widget()->parentWidget())
      QWidget::setTabOrder(controls[i - 1]->widget(), controls[i]->widget());
  if (visible_) window_->show();
}

}  // namespace kit
