// The shell run in-process: the fatal error box and exit code 1 when a module cannot be
// created, error boxes during start-up before any window shows, the idle pass, quiet
// failures and the end of the loop when the main window closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/shell.h"
#include "kit/errors.h"
#include "kit/form.h"
#include "mdb/runtime.h"
#include "store/Unit2.h"
#include "tests/gui_window/bank.h"
#include "window/Unit1.h"

namespace {

const QString kProgram = QStringLiteral("/opt/exam/EXAM.V2.EXE");

// What the recording boxes collect during one run of the shell.
struct Seen {
  QStringList titles;
  QStringList errors;  // messages handed to the error box
  QStringList fatal;   // texts of the fatal box
  // Boxes raised while some top-level window was visible; 0 means they all came with no window on
  // screen.
  int visibleWindowsAtBoxes = 0;
};

bool anyWindowVisible() {
  // The list holds hidden windows too, so existence alone proves nothing.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) return true;
  return false;
}

exam::Boxes recordingBoxes(Seen& seen) {
  return exam::Boxes{[&seen](const QString& title, const QString& message) {
                       seen.titles << title;
                       seen.errors << message;
                       if (anyWindowVisible()) ++seen.visibleWindowsAtBoxes;
                     },
                     [&seen](const QString& text) {
                       seen.fatal << text;
                       if (anyWindowVisible()) ++seen.visibleWindowsAtBoxes;
                     }};
}

class InFolder : public ::testing::Test {
 protected:
  // saved_ is read before the constructor body changes folder. The destructor body changes back
  // before dir_ is destroyed, so the temporary folder is no longer the current one when it is
  // removed.
  InFolder() : saved_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~InFolder() override { QDir::setCurrent(saved_); }
  QTemporaryDir dir_;
  QString saved_;
};

// Closes the main window once the loop runs, as the close box does.
void closeSoon(kit::TApplication& app, int ms = 0) {
  // The main form is looked up when the timer fires, since it need not exist when the timer is
  // set.
  QTimer::singleShot(ms, [&app] {
    if (auto* f = qobject_cast<kit::TForm*>(app.mainForm())) f->window()->close();
  });
}

using ShellTest = InFolder;

TEST_F(ShellTest, AModuleThatCannotBeCreatedEndsInTheFatalBoxWithExitCodeOne) {
  struct Case {
    const char* what;
    std::function<void(kit::TApplication&)> create;
    const char* text;
  };
  const Case cases[] = {
      {"unreadable description",
       [](kit::TApplication& app) {
         app.createModule(
             [](kit::TApplication* a) -> kit::TModule* {
               auto* f = new TForm1(a);
               f->setDescription("{ not a description");
               return f;
             },
             nullptr);
       },
       "Exception EReadError in module EXAM.V2.EXE at 00000000.\n"},
      {"data access classes missing",
       [](kit::TApplication& app) {
         app.createModule(Form1);
         // Thrown after Form1 was created, so this case also checks that a module already made is
         // gone after the failure.
         throw kit::Exception(QStringLiteral(
             "Error creating object.  Please verify that the Microsoft Data Access Components "
             "2.1 (or later) have been properly installed"));
       },
       "Exception Exception in module EXAM.V2.EXE at 00000000.\nError creating object.  "
       "Please verify that the Microsoft Data Access Components 2.1 (or later) have been "
       "properly installed."},
  };
  for (const Case& c : cases) {
    Seen seen;
    exam::Shell shell(kProgram, recordingBoxes(seen));
    EXPECT_EQ(shell.run(c.create), 1) << c.what;
    // Stops here if no fatal box came, as the next checks index the list.
    ASSERT_EQ(seen.fatal.size(), 1) << c.what;
    // Only the start is compared, because the first case leaves the reader's own message open.
    EXPECT_TRUE(seen.fatal[0].startsWith(QString::fromUtf8(c.text))) << seen.fatal[0].toStdString();
    EXPECT_TRUE(seen.fatal[0].endsWith(QLatin1Char('.'))) << c.what;
    EXPECT_TRUE(seen.errors.isEmpty()) << c.what;
    EXPECT_EQ(seen.visibleWindowsAtBoxes, 0) << c.what;
    EXPECT_TRUE(shell.application().modules().isEmpty()) << c.what;
  }
}

TEST_F(ShellTest, AMissingFileGivesThreeBoxesBeforeAnyWindowThenEmptyFieldsAndExitCodeZero) {
  Seen seen;
  exam::Shell shell(kProgram, recordingBoxes(seen));
  QStringList shownTexts;
  bool shown = false;
  bool runtimeWhileCreating = false;
  const int code = shell.run([&](kit::TApplication& app) {
    runtimeWhileCreating = mdb::runtimeStarted();
    app.createModule(Form1);
    app.createModule(dm2);
    // Fires once the loop runs, so it sees the form after start-up and before the close 10 ms
    // later.
    QTimer::singleShot(0, [&] {
      shown = Form1->window()->isVisible();
      for (auto* e :
           {Form1->DBEdit1, Form1->DBEdit2, Form1->DBEdit3, Form1->DBEdit4, Form1->DBEdit5})
        shownTexts << e->lineEdit()->text();
    });
    closeSoon(app, 10);
  });
  EXPECT_EQ(code, 0);
  // The fixture's folder is fresh and empty, so no data file can be found.
  EXPECT_EQ(seen.errors.size(), 3) << seen.errors.join(" | ").toStdString();
  EXPECT_EQ(seen.titles, QStringList(3, QStringLiteral("Exam")));
  EXPECT_EQ(seen.visibleWindowsAtBoxes, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(shownTexts, QStringList(5, QString()));
  EXPECT_TRUE(shell.application().modules().isEmpty());
  // The engine's runtime ran from before the first module until after the last one.
  EXPECT_TRUE(runtimeWhileCreating);
  EXPECT_FALSE(mdb::runtimeStarted());
}

// A window module that counts its idle updates.
class CountingForm : public kit::TForm {
 public:
  explicit CountingForm(kit::TComponent* owner) : kit::TForm(owner) {
    setDescription(R"({"class": "CountingForm", "name": "Counting",
                       "properties": [["Caption", "idle"], ["Width", 200], ["Height", 100]]})");
  }
  void updateActions() override { ++updates; }
  int updates = 0;
};

TEST_F(ShellTest, TheIdlePassRunsWhenTheQueueIsEmptyAndTheLoopDoesNotSpin) {
  Seen seen;
  exam::Shell shell(kProgram, recordingBoxes(seen));
  CountingForm* form = nullptr;
  int updates = 0;
  const int code = shell.run([&](kit::TApplication& app) {
    app.createModule(form);
    // Copied out before the close at 310 ms, because the form does not outlive the run.
    QTimer::singleShot(300, [&] { updates = form->updates; });
    closeSoon(app, 310);
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(updates, 1);
  // Idle for 300 ms: a loop that spun would have run thousands of passes.
  EXPECT_LT(updates, 50);
}

// The real window: the first idle pass disables Prior, which held the focus as the first
// tab stop, and the focus rests on the window; no pass runs while a modal box is open.
TEST_F(ShellTest, TheIdlePassSetsTheButtonsButNotWhileAModalBoxIsOpen) {
  // The relative name puts the file in the fixture's temporary folder. With two records the query
  // starts on the first, where Prior has nowhere to go and Next does.
  testbank::make("chose.mdb", "123", testbank::questionColumns(),
                 {{"Q1", "a", "b", "c", "d"}, {"Q2", "a", "b", "c", "d"}});
  Seen seen;
  exam::Shell shell(kProgram, recordingBoxes(seen));
  // Each flag starts at the opposite of what is expected, so a timer that never fires fails the
  // test.
  struct {
    bool prior = true, next = false, windowFocused = false;
    bool nextDuringBox = false, nextAfterBox = true;
  } saw;
  const int code = shell.run([&](kit::TApplication& app) {
    app.createModule(Form1);
    app.createModule(dm2);
    QTimer::singleShot(200, [&] {
      saw.prior = Form1->BitBtn1->button()->isEnabled();
      saw.next = Form1->BitBtn2->button()->isEnabled();
      saw.windowFocused = QApplication::focusWidget() == Form1->window();
      QDialog box(Form1->window());
      // Set before exec(), which blocks, so that it fires inside the box's own loop.
      QTimer::singleShot(0, [&] {
        dm2->ADOQuery1->next();
        dm2->ADOQuery1->next();  // meets the end
        // Leaves 100 ms in which an idle pass could disable Next; finding it still enabled shows
        // that none ran.
        QTimer::singleShot(100, [&] {
          saw.nextDuringBox = Form1->BitBtn2->button()->isEnabled();
          box.accept();
        });
      });
      // Returns only after accept(), so the inner lambdas' references to box stay valid while they
      // are in use.
      box.exec();
      // With the box closed the idle pass runs again and catches up with the query standing at its
      // end.
      QTimer::singleShot(100, [&] { saw.nextAfterBox = Form1->BitBtn2->button()->isEnabled(); });
    });
    // The steps take about 200 + 100 + 100 = 400 ms, so closing at 600 leaves room for the last
    // reading.
    closeSoon(app, 600);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen.errors.isEmpty()) << seen.errors.join(" | ").toStdString();
  EXPECT_FALSE(saw.prior);
  EXPECT_TRUE(saw.next);
  EXPECT_TRUE(saw.windowFocused);
  EXPECT_TRUE(saw.nextDuringBox);
  EXPECT_FALSE(saw.nextAfterBox);
}

// An object whose event handling fails as told.
class Failing : public QObject {
 public:
  std::function<void()> fail;
  bool event(QEvent* e) override {
    // The exception leaves the handler and travels up into the application's event dispatch. fail
    // must be set before a User event arrives, as calling an empty std::function throws an
    // exception of its own.
    if (e->type() == QEvent::User) fail();
    return QObject::event(e);
  }
};

TEST_F(ShellTest, FailuresInTheLoopAreReportedExceptQuietOnesAndTheLoopGoesOn) {
  Seen seen;
  exam::Shell shell(kProgram, recordingBoxes(seen));
  Failing quiet, loud;
  quiet.fail = [] { throw kit::EAbort(); };
  loud.fail = [] { throw kit::EDatabaseError(QStringLiteral("Stop!")); };
  const int code = shell.run([&](kit::TApplication& app) {
    app.createModule(Form1);
    // Posted events wait for the loop and are then owned and deleted by Qt, hence new. They arrive
    // in posting order, so the report from loud shows that the loop survived quiet, and the timed
    // close shows that it survived loud.
    QCoreApplication::postEvent(&quiet, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&loud, new QEvent(QEvent::User));
    closeSoon(app, 20);
  });
  EXPECT_EQ(code, 0);
  // Just one entry: EAbort left no trace. The message is recorded as thrown, before any full stop
  // rule applies.
  EXPECT_EQ(seen.errors, QStringList{QStringLiteral("Stop!")});
  EXPECT_EQ(seen.titles, QStringList{QStringLiteral("Exam")});
}

}  // namespace
