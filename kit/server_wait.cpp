#include "kit/server_wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>

namespace kit {
namespace {

pgsource::Bounds& bounds() {
  static pgsource::Bounds b;
  return b;
}

// Swallows the user's input while installed.
class DropInput : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::InputMethod:
        return true;
      default:
        return QObject::eventFilter(watched, e);
    }
  }
};

}  // namespace

pgsource::Bounds serverBounds() {
  return bounds();
}

void setServerBounds(const pgsource::Bounds& b) {
  bounds() = b;
}

void waitWithWindow(pgsource::Connection& connection) {
  connection.setWhileWaiting(
      [filter = std::make_shared<DropInput>(), on = false](bool done) mutable {
        QCoreApplication* app = QCoreApplication::instance();
        // Only the window's own thread has a window to keep painted.
        if (!app || QThread::currentThread() != app->thread()) return;
        if (!on) {
          app->installEventFilter(filter.get());
          on = true;
        }
        // Paint and the system's events go on; input typed until now is taken and dropped.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done) {
          app->removeEventFilter(filter.get());
          on = false;
        }
      });
}

}  // namespace kit
