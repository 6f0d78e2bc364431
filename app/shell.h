#pragma once
// The application shell: starts the engine's runtime, creates the modules, shows the main
// window, runs the main loop with its idle pass, reports failures in the error box, and
// takes the system down in a fixed order.

#include <QApplication>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "kit/application.h"

class QEventLoop;

namespace exam {

// How the boxes reach the user; tests replace them.
struct Boxes {
  std::function<void(const QString& title, const QString& message)> error;  // error box
  std::function<void(const QString& text)> fatal;                           // fatal box
};
Boxes standardBoxes();

class Shell : public QObject {
  Q_OBJECT

 public:
  // The application object is made here; its title comes from `programPath`.
  // REQUIRES: a QApplication exists.
  Shell(const QString& programPath, Boxes boxes);
  ~Shell() override;

  kit::TApplication& application() { return *app_; }
  const QString& title() const { return title_; }

  // The main program's steps: runtime start, `createModules` (which creates the window
  // and then the data module), show and loop, exit steps. Returns the exit code: 0, or 1
  // after the fatal error box.
  int run(const std::function<void(kit::TApplication&)>& createModules);

  // One idle pass: every visible, enabled window module updates its actions.
  void idlePass();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fatal(std::exception_ptr e);
  void runLoop();

  QString programPath_;
  QString title_;
  Boxes boxes_;
  std::unique_ptr<kit::TApplication> app_;
  bool endOfLoop_ = false;
  bool inIdle_ = false;
  QEventLoop* loop_ = nullptr;
};

// The program's QApplication: a failure escaping the handling of an event is reported
// and the loop goes on.
class ProgramApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

// --help and --version, which need no display: the exit code once answered, nothing for
// a command line the program runs with.
std::optional<int> answerCommandLine(int argc, char** argv);

// The main program: the QApplication, the shell and its run.
int runProgram(int& argc, char** argv, const std::function<void(kit::TApplication&)>& create);

}  // namespace exam
