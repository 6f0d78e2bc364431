#include "app/shell.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSessionManager>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/database_setting.h"
#include "kit/ado.h"
#include "kit/errorbox.h"
#include "kit/errors.h"
#include "kit/form.h"
#include "mdb/runtime.h"
#include "mdb/words.h"

namespace exam {
bool ProgramApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    kit::reportException(std::current_exception());
    return false;
  }
}

Boxes standardBoxes() {
  return Boxes{
      [](const QString& title, const QString& message) { kit::showErrorBox(title, message); },
      [](const QString& text) { kit::showFatalErrorBox(text); }};
}

Shell::Shell(const QString& programPath, Boxes boxes)
    : programPath_(programPath),
      title_(kit::applicationTitle(programPath)),
      boxes_(std::move(boxes)),
      app_(std::make_unique<kit::TApplication>()) {
  QCoreApplication::setApplicationName(title_);
  app_->setExceptionHook([this](std::exception_ptr e) {
    if (boxes_.error) boxes_.error(title_, kit::exceptionMessage(e));
  });
}

Shell::~Shell() = default;

void Shell::fatal(std::exception_ptr e) {
  // No module offset exists here: the position is given as zero.
  const QString text = kit::fatalErrorText(
      kit::exceptionClassName(e), QFileInfo(programPath_).fileName(), 0, kit::exceptionMessage(e));
  if (boxes_.fatal) boxes_.fatal(text);
}

int Shell::run(const std::function<void(kit::TApplication&)>& createModules) {
  // 1. The engine's runtime, in place of COM; stopped at exit only if it started.
  const bool runtime = mdb::startRuntime();
  // 2, 3. The window, then the data module.
  try {
    createModules(*app_);
  } catch (...) {
    fatal(std::current_exception());
    // Platform shutdown: the runtime first, then whatever module was made.
    if (runtime) mdb::stopRuntime();
    try {
      app_->destroyModules();
    } catch (...) {
    }
    return 1;
  }
  // 4. Show the main window and run the loop.
  int code = 0;
  try {
    runLoop();
  } catch (...) {
    fatal(std::current_exception());
    code = 1;
  }
  // 5. Exit steps: modules last created first, then the runtime.
  try {
    app_->destroyModules();
  } catch (...) {
    fatal(std::current_exception());
    code = 1;
  }
  if (runtime) mdb::stopRuntime();
  return code;
}

void Shell::runLoop() {
  // The platform passes no start show state here: the window opens normal.
  if (auto* form = qobject_cast<kit::TForm*>(app_->mainForm())) form->show();

  QEventLoop loop;
  loop_ = &loop;
  endOfLoop_ = false;
  qApp->installEventFilter(this);
  // The idle pass runs whenever the queue is empty, just before the loop blocks.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  const auto idle = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                            &Shell::idlePass, Qt::DirectConnection);
  // Logging off: agree at once, without asking and without posting; the end follows.
  const auto logon = connect(
      qApp, &QGuiApplication::commitDataRequest, this, [](QSessionManager&) {},
      Qt::DirectConnection);
  while (!endOfLoop_) loop.exec();
  disconnect(idle);
  disconnect(logon);
  qApp->removeEventFilter(this);
  loop_ = nullptr;
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
  // The quit request (closing the main window, the session ending) ends the loop and
  // nothing else; windows are not closed by it.
  if (watched == qApp && event->type() == QEvent::Quit) {
    endOfLoop_ = true;
    if (loop_) loop_->exit(0);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void Shell::idlePass() {
  if (inIdle_ || !app_ || QApplication::activeModalWidget()) return;
  inIdle_ = true;
  try {
    for (kit::TModule* m : app_->modules()) {
      auto* form = qobject_cast<kit::TForm*>(m);
      if (form && form->window() && form->window()->isVisible() && form->window()->isEnabled())
        form->updateActions();
    }
  } catch (...) {
    app_->handleException(std::current_exception());
  }
  inIdle_ = false;
}

std::optional<int> answerCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("exam %s\n", EXAM_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          tr_("Usage: exam [--help | --version]\n"
              "\n"
              "The multiple-choice section of an online exam (%s). It opens the question\n"
              "bank chose.mdb in the current folder, shows one question at a time with its\n"
              "four answers, and writes the student's edits of those texts back to the file.\n"
              "Prior and Next (Alt+P, Alt+N) move through the questions; each move first\n"
              "saves the changes. The answer option marked is shown only: neither stored\n"
              "nor scored.\n"
              "\n"
              "A server named in /etc/exam-client/connection (or in EXAM_DATABASE) takes the\n"
              "place of the file; see man exam. examdb makes and maintains the banks.\n"
              "\n"
              "Options:\n"
              "  --help     show this text and exit\n"
              "  --version  show the version and exit\n"
              "Qt's own options (-platform, -display and the others) are taken as well.\n"),
          "学生端");
      return 0;
    }
  }
  return std::nullopt;
}

int runProgram(int& argc, char** argv, const std::function<void(kit::TApplication&)>& create) {
  mdb::startWords();
  // Answered before Qt starts, which needs a display and aborts without one.
  if (auto done = answerCommandLine(argc, argv)) return *done;
  ProgramApplication qt(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // Qt set the user's again; numbers stay in C's form
  // Qt's own words (the boxes' buttons) in the language ours are in, from Debian's
  // qt6-translations-l10n; where that is missing they stay English.
  QTranslator qtWords;
  if (mdb::wordsTranslated() &&
      qtWords.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtWords);
  qt.setQuitOnLastWindowClosed(false);
  Shell shell(QCoreApplication::applicationFilePath(), standardBoxes());
  kit::TADOConnection::setServerInPlaceOfFiles(databaseSetting());
  return shell.run(create);
}

}  // namespace exam
