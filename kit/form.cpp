#include "kit/form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <algorithm>

#include "kit/application.h"
#include "kit/dbedit.h"
#include "kit/groupbox.h"
#include "kit/label.h"
#include "kit/loader.h"
#include "kit/radiobutton.h"

namespace kit {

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
    fitFrame();
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    fitFrame();
  }

 private:
  // The stored size is the outer one; once the window system tells the frame, the
  // client area is made smaller by it, once.
  void fitFrame() {
    if (form_.frameFitted_ || !isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame == client) return;
    form_.frameFitted_ = true;
    resize(form_.outer_.width() - (frame.width() - client.width()),
           form_.outer_.height() - (frame.height() - client.height()));
  }

  TForm& form_;
};

void registerControlClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  registerComponentClass<TLabel>();
  registerComponentClass<TDBEdit>();
  registerComponentClass<TGroupBox>();
  registerComponentClass<TRadioButton>();
}

void requestEnd() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
}

TForm::TForm(TComponent* owner)
    : TModule(owner, Kind::Window),
      window_(std::make_unique<FormWindow>(*this)),
      font_(new TFont(this)) {
  registerControlClasses();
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
  window_->raise();
  window_->activateWindow();
}

bool TForm::isMainForm() const {
  const TApplication* app = TApplication::instance();
  return app && app->mainForm() == this;
}

void TForm::loaded() {
  TModule::loaded();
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
