// Loaded into the real exam program by the start-up benchmark, through Qt's own plugin
// settings (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=startupprobe); the program itself is
// not changed and never loads it on its own. It waits until an edit box showing text has
// been painted in a visible window (the first question), lets the loop finish that pass
// until it goes idle, writes the steady-clock time of that moment in nanoseconds to the
// descriptor named by EXAM_STARTUP_PROBE_FD, and asks the program to quit as closing
// its window would.
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

class StartupProbe : public QObject {
  Q_OBJECT

 public:
  // Generic plugins are made while the application object is constructed: it exists.
  StartupProbe() { QCoreApplication::instance()->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted_ && event->type() == QEvent::Paint) {
      auto* edit = qobject_cast<QLineEdit*>(watched);
      if (edit && !edit->text().isEmpty() && edit->window()->isVisible()) {
        painted_ = true;
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                &StartupProbe::idle, Qt::DirectConnection);
      }
    }
    return false;
  }

 private:
  void idle() {
    if (done_) return;
    done_ = true;
    const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string line = std::to_string(ns) + "\n";
    if (const char* fd = std::getenv("EXAM_STARTUP_PROBE_FD"))
      if (::write(std::atoi(fd), line.data(), line.size()) < 0) std::abort();
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
  }

  bool painted_ = false;
  bool done_ = false;
};

class StartupProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "startup_probe.json")

 public:
  QObject* create(const QString& name, const QString&) override {
    return name.compare(QStringLiteral("startupprobe"), Qt::CaseInsensitive) == 0 ? new StartupProbe
                                                                                  : nullptr;
  }
};

}  // namespace

#include "startup_probe.moc"
