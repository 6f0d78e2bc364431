// The Prior and Next buttons driven by clicks and keys on real files: their enabled
// states from the idle pass, the moves and the posts on the way, refused posts, the access
// keys, the focus resting on the window, and what a screen reader sees.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "kit/errorbox.h"
#include "kit/errors.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/lock_holder.h"
#include "tests/examdb/process.h"
#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;
using testbank::Row;
using State = kit::DataSetState;

namespace {

// While alive, this thread obeys file modes even when run by root: the rights to override
// them are dropped from its effective capabilities (and restored afterwards).
class ObeyingFileModes {
 public:
  ObeyingFileModes() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~ObeyingFileModes() { syscall(SYS_capset, &header_, saved_); }
  ObeyingFileModes(const ObeyingFileModes&) = delete;
  ObeyingFileModes& operator=(const ObeyingFileModes&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

std::vector<Row> questions(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i);
    rows.push_back({"Q" + k, "a" + k, "b" + k, "c" + k, "d" + k});
  }
  return rows;
}

class Navigation : public ::testing::Test {
 protected:
  void open(const std::vector<Row>& rows,
            const std::vector<mdb::NewColumn>& cols = testbank::questionColumns()) {
    testbank::make("chose.mdb", "123", cols, rows);
    start();
  }
  void start() {
    exam_.create();
    exam_.show();
    exam_.idle();
  }
  void click(kit::TBitBtn* b) { QTest::mouseClick(b->button(), Qt::LeftButton); }
  // Press, release, and the second press as a double click, then its release.
  void doubleClick(kit::TBitBtn* b) {
    QTest::mouseClick(b->button(), Qt::LeftButton);
    QTest::mouseDClick(b->button(), Qt::LeftButton);
    QTest::mouseRelease(b->button(), Qt::LeftButton);
  }
  // Enabled states as the student sees them after the next idle pass.
  std::pair<bool, bool> buttons() {
    exam_.idle();
    return {exam_.prior()->button()->isEnabled(), exam_.next()->button()->isEnabled()};
  }
  QString question() const { return exam_.text(1); }
  // The file's rows as another reader exports them.
  std::string exported() const {
    const auto r = examdb_test::run({"mdb-export", "chose.mdb", "123"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  Folder folder_;
  Exam exam_;
};

TEST(Buttons, FollowTheStartAndTheEndsOfTheQuestionSet) {
  enum Press { Start, Next, Prior };
  struct Step {
    Press press;
    const char* question;  // current question afterwards
    bool prior, next;      // enabled after the idle pass
  };
  struct Case {
    const char* name;
    int n;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"three questions",
       3,
       {{Start, "Q1", false, true},
        {Next, "Q2", true, true},
        {Next, "Q3", true, true},
        {Next, "Q3", true, false},  // meets the end: no move
        {Prior, "Q2", true, true},
        {Prior, "Q1", true, true},
        {Prior, "Q1", false, true},  // meets the start
        {Next, "Q2", true, true}}},
      {"one question",
       1,
       {{Start, "Q1", false, true},
        {Next, "Q1", true, false},
        {Prior, "Q1", false, true},
        {Next, "Q1", true, false}}},
  };
  for (const Case& c : cases) {
    Folder folder;
    Exam exam;
    testbank::make("chose.mdb", "123", testbank::questionColumns(), questions(c.n));
    exam.create();
    exam.show();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.press != Start)
        QTest::mouseClick((s.press == Next ? exam.next() : exam.prior())->button(), Qt::LeftButton);
      exam.idle();
      const std::string where = std::string(c.name) + ", step " + std::to_string(i);
      EXPECT_EQ(exam.text(1), s.question) << where;
      EXPECT_EQ(exam.prior()->button()->isEnabled(), s.prior) << where;
      EXPECT_EQ(exam.next()->button()->isEnabled(), s.next) << where;
    }
    EXPECT_TRUE(exam.reports().isEmpty()) << c.name;
  }
}

TEST_F(Navigation, BeforeTheFirstIdlePassBothButtonsAreEnabled) {
  testbank::make("chose.mdb", "123", testbank::questionColumns(), questions(2));
  exam_.create();
  EXPECT_TRUE(exam_.prior()->button()->isEnabled());
  EXPECT_TRUE(exam_.next()->button()->isEnabled());
  EXPECT_TRUE(Form1->DataSetPrior1->enabled());
  EXPECT_EQ(Form1->ActionList1->actions(),
            (QList<kit::TCustomAction*>{Form1->DataSetPrior1, Form1->DataSetNext1}));
}

TEST_F(Navigation, AnEmptySetKeepsBothDisabledAlsoWhileTyping) {
  // Empty: both disabled, also while the student types a new question.
  open({});
  EXPECT_EQ(buttons(), std::make_pair(false, false));
  exam_.line(1)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(1), "new");
  EXPECT_EQ(exam_.set()->state(), State::Insert);
  EXPECT_EQ(buttons(), std::make_pair(false, false));
  click(exam_.next());
  EXPECT_EQ(exam_.text(1), "new");
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Navigation, ASetThatFailedToOpenDisablesBoth) {
  start();  // no chose.mdb
  EXPECT_EQ(exam_.reports().size(), 3);
  EXPECT_EQ(buttons(), std::make_pair(false, false));
  click(exam_.next());
  EXPECT_EQ(buttons(), std::make_pair(false, false));
  EXPECT_EQ(exam_.reports().size(), 3);
}

TEST_F(Navigation, AMissingColumnLeavesTheButtonsFollowingTheSet) {
  auto cols = testbank::questionColumns();
  cols.pop_back();  // no column d
  std::vector<Row> rows = questions(2);
  for (Row& r : rows) r.pop_back();
  open(rows, cols);
  ASSERT_EQ(exam_.reports().size(), 1);
  EXPECT_EQ(buttons(), std::make_pair(false, true));
  click(exam_.next());
  EXPECT_EQ(question(), "Q2");
  EXPECT_EQ(buttons(), std::make_pair(true, true));
}

TEST_F(Navigation, NextOnTheLastQuestionPostsThePendingEditWithoutMoving) {
  open(questions(2));
  const std::string before = exported();
  click(exam_.next());
  exam_.line(3)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(3), "changed");
  click(exam_.next());
  EXPECT_EQ(question(), "Q2");
  EXPECT_EQ(exam_.set()->state(), State::Browse);
  EXPECT_EQ(buttons(), std::make_pair(true, false));
  // Another reader sees the new text, and every other row as it was.
  std::string expected = before;
  expected.replace(expected.find("\"b2\""), 4, "\"changed\"");
  EXPECT_EQ(exported(), expected);
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Navigation, TwoQuickPressesAtTheEndMoveNothingAndDisableNext) {
  open(questions(2));
  click(exam_.next());
  exam_.idle();
  // Two presses with no idle pass between them.
  click(exam_.next());
  EXPECT_TRUE(exam_.next()->button()->isEnabled());
  EXPECT_TRUE(exam_.set()->eof());
  click(exam_.next());  // its own update refuses it
  EXPECT_FALSE(exam_.next()->button()->isEnabled());
  EXPECT_EQ(question(), "Q2");
}

TEST_F(Navigation, AltNWithChangedTextPostsItAndKeepsTheFocusInTheField) {
  open(questions(3));
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(2), "typed");
  QTest::keyClick(exam_.line(2), Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(question(), "Q2");
  EXPECT_EQ(exam_.text(2), "a2");
  EXPECT_TRUE(exam_.line(2)->hasFocus());
  exam_.idle();
  QTest::keyClick(exam_.line(2), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(exam_.text(2), "typed");
  EXPECT_TRUE(exam_.line(2)->hasFocus());
  // The bare letter in a field is typed, not a press.
  QTest::keyClick(exam_.line(2), Qt::Key_End);
  QTest::keyClick(exam_.line(2), Qt::Key_N);
  EXPECT_EQ(exam_.text(2), "typedn");
  EXPECT_EQ(question(), "Q1");
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Navigation, TheFocusRestsOnTheWindowWhenItsButtonIsDisabledAndLettersPress) {
  open(questions(2));
  // The first idle pass disabled Prior, which had the focus as the first tab stop.
  EXPECT_EQ(QApplication::focusWidget(), Form1->window());
  EXPECT_FALSE(exam_.prior()->button()->isEnabled());
  QTest::keyClick(Form1->window(), Qt::Key_N);
  EXPECT_EQ(question(), "Q2");
  // Enter on the focused Next meets the end; the idle pass disables it and the focus
  // rests on the window, where a further Enter presses nothing.
  exam_.next()->button()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(exam_.next()->button(), Qt::Key_Return);
  EXPECT_TRUE(exam_.set()->eof());
  exam_.idle();
  EXPECT_EQ(QApplication::focusWidget(), Form1->window());
  QTest::keyClick(Form1->window(), Qt::Key_Return);
  QTest::keyClick(Form1->window(), Qt::Key_Escape);
  EXPECT_EQ(question(), "Q2");
  // A letter on a focused button presses, in either case; Space presses the focused one.
  exam_.prior()->button()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(exam_.prior()->button(), Qt::Key_P, Qt::ShiftModifier);
  EXPECT_EQ(question(), "Q1");
  exam_.idle();
  QTest::keyClick(exam_.prior()->button(), Qt::Key_N);
  EXPECT_EQ(question(), "Q2");
  exam_.idle();
  QTest::keyClick(exam_.prior()->button(), Qt::Key_Space);
  EXPECT_EQ(question(), "Q1");
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Navigation, EscPressesNothing) {
  open(questions(2));
  exam_.next()->button()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(exam_.next()->button(), Qt::Key_Escape);
  QTest::keyClick(Form1->window(), Qt::Key_Escape);
  EXPECT_EQ(question(), "Q1");
  EXPECT_EQ(buttons(), std::make_pair(false, true));
}

TEST_F(Navigation, ADoubleClickIsTwoPresses) {
  open(questions(3));
  doubleClick(exam_.next());
  EXPECT_EQ(question(), "Q3");
  EXPECT_FALSE(exam_.set()->eof());
  exam_.idle();
  doubleClick(exam_.prior());
  EXPECT_EQ(question(), "Q1");
  click(exam_.next());
  click(exam_.next());
  exam_.idle();
  // One move, then the end.
  doubleClick(exam_.next());
  EXPECT_EQ(question(), "Q3");
  EXPECT_TRUE(exam_.set()->eof());
}

TEST_F(Navigation, AClickIsDroppedWhenTheFieldBeingLeftRefusesItsText) {
  auto cols = testbank::questionColumns();
  cols[2].kind = mdb::Kind::Memo;  // b
  open(questions(2), cols);
  exam_.line(3)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(3), "x");
  click(exam_.next());
  ASSERT_EQ(exam_.reports().size(), 1);  // only the field's own failure
  EXPECT_EQ(question(), "Q1");
  EXPECT_TRUE(exam_.line(3)->hasFocus());
  EXPECT_EQ(exam_.text(3), "x");  // as typed, still unsaved
  EXPECT_TRUE(exam_.edit(3)->unsaved());
}

// Another process changes the row after the snapshot was read: the post is refused,
// reported, nothing moves, the typed text stays, and each further move tries again.
TEST_F(Navigation, ARefusedPostIsReportedAndLosesNothing) {
  open(questions(3));
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(2), "mine");
  const auto other = examdb_test::run({examdb_test::examdbProgram(), "update", "chose.mdb", "123",
                                       "--where", "question=Q1", "--set", "a=theirs"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto seen = exam_.reports().size();
    click(exam_.next());
    EXPECT_EQ(exam_.reports().size(), seen + 1);
    EXPECT_EQ(question(), "Q1");
    EXPECT_EQ(exam_.text(2), "mine");
    EXPECT_EQ(exam_.set()->state(), State::Edit);
    EXPECT_EQ(buttons(), std::make_pair(false, true));
  }
  EXPECT_NE(exported().find("theirs"), std::string::npos);
  EXPECT_EQ(exported().find("mine"), std::string::npos);
}

// A file that cannot be written when the program opens it: its rows cannot be modified,
// so the fields take no text (no edit is asked), the buttons still move and nothing is
// written.
TEST_F(Navigation, AReadOnlyFileTakesNoTextAndStillMoves) {
  testbank::make("chose.mdb", "123", testbank::questionColumns(), questions(2));
  const std::string before = exported();
  ObeyingFileModes obeying;
  ASSERT_TRUE(QFile::setPermissions("chose.mdb", QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  start();
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(exam_.line(2), Qt::Key_X);
  EXPECT_EQ(exam_.set()->state(), State::Browse);
  EXPECT_TRUE(exam_.line(2)->isReadOnly());
  EXPECT_EQ(exam_.text(2), "a1");
  click(exam_.next());
  EXPECT_EQ(question(), "Q2");
  EXPECT_TRUE(exam_.reports().isEmpty());
  EXPECT_EQ(exported(), before);
}

// The file cannot be written when the move posts (its folder has become read-only, so no
// journal can be made beside it): the refusal is reported, nothing moves, the typed text
// stays, and the move after the folder is writable again posts it.
TEST_F(Navigation, AWriteRefusedAtThePostLosesNothingAndTheNextMovePostsIt) {
  ObeyingFileModes obeying;
  open(questions(2));
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(2), "kept");
  const QString folder = folder_.path(".");
  const auto writable = QFile::permissions(folder);
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  for (int attempt = 0; attempt < 2; ++attempt) {
    click(exam_.next());
    EXPECT_EQ(exam_.reports().size(), attempt + 1);
    EXPECT_EQ(question(), "Q1");
    EXPECT_EQ(exam_.text(2), "kept");
    EXPECT_EQ(buttons(), std::make_pair(false, true));
  }
  ASSERT_TRUE(QFile::setPermissions(folder, writable));
  click(exam_.next());
  EXPECT_EQ(question(), "Q2");
  EXPECT_EQ(exam_.reports().size(), 2);
  EXPECT_NE(exported().find("\"Q1\",\"kept\",\"b1\""), std::string::npos);
}

// Access has the bank open: its lock file names the teacher, and another process holds the
// teacher's lock in it, as Access does. The post is refused with a message naming them,
// nothing moves, the typed text stays, and the move after Access has closed posts it. The
// lock file is left as it was.
TEST_F(Navigation, APostWhileAccessHasTheBankOpenWaitsUntilItCloses) {
  open(questions(2));
  const QByteArray entry = QByteArray("TEACHER-PC").leftJustified(32, '\0') +
                           QByteArray("Admin").leftJustified(32, '\0');
  {
    QFile ldb("chose.ldb");
    ASSERT_TRUE(ldb.open(QIODevice::WriteOnly));
    ASSERT_EQ(ldb.write(entry), entry.size());
  }
  examdb_test::LockHolder access("chose.ldb", examdb_test::LockHolder::Kind::Posix, 0x10000001, 1);
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(2), "kept");
  for (int attempt = 0; attempt < 2; ++attempt) {
    click(exam_.next());
    ASSERT_EQ(exam_.reports().size(), attempt + 1);
    // As the error box shows it to the student.
    EXPECT_EQ(kit::errorBoxText(exam_.reports().back()).toStdString(),
              "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot "
              "be saved until it is closed.");
    EXPECT_EQ(question(), "Q1");
    EXPECT_EQ(exam_.text(2), "kept");
    EXPECT_EQ(exam_.set()->state(), State::Edit);
    EXPECT_EQ(buttons(), std::make_pair(false, true));
  }
  EXPECT_EQ(exported().find("kept"), std::string::npos);
  access.release();
  click(exam_.next());
  EXPECT_EQ(question(), "Q2");
  EXPECT_EQ(exam_.reports().size(), 2);
  EXPECT_NE(exported().find("\"Q1\",\"kept\",\"b1\""), std::string::npos);
  EXPECT_EQ(testbank::readFile("chose.ldb"), entry);
}

TEST_F(Navigation, ScreenReadersSeeNamedPushButtonsWithTheirStates) {
  open(questions(2));
  struct Case {
    kit::TBitBtn* button;
    const char* name;
    bool enabled;
  };
  for (const Case& c : {Case{exam_.prior(), "Prior", false}, Case{exam_.next(), "Next", true}}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.button->button());
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->role(), QAccessible::Button) << c.name;
    EXPECT_EQ(a->text(QAccessible::Name), c.name);
    EXPECT_EQ(a->state().disabled, !c.enabled) << c.name;
  }
  // The caption shows the access letter underlined, the & itself not.
  EXPECT_EQ(exam_.next()->button()->text(), "&Next");
  EXPECT_EQ(exam_.next()->accessKey(), QLatin1Char('N'));
  EXPECT_EQ(exam_.next()->button()->style()->styleHint(QStyle::SH_UnderlineShortcut), 1);
}

TEST_F(Navigation, TheButtonsStandWhereStored) {
  open(questions(2));
  EXPECT_EQ(exam_.prior()->button()->geometry(), QRect(144, 288, 75, 25));
  EXPECT_EQ(exam_.next()->button()->geometry(), QRect(248, 288, 75, 25));
  EXPECT_EQ(exam_.prior()->button()->font(), Form1->window()->font());
  EXPECT_FALSE(exam_.prior()->button()->isDefault());
  EXPECT_TRUE(exam_.next()->button()->focusPolicy() & Qt::TabFocus);
}

}  // namespace
