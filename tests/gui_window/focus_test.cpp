// The keyboard focus in the exam window: where it starts, Tab and Shift+Tab through the tab
// order with wrap-around, the arrow keys between buttons and between answer options, and
// becoming active again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;
using testbank::Row;

namespace {

const std::vector<Row> kTwo = {{"Q1", "a", "b", "c", "d"}, {"Q2", "a", "b", "c", "d"}};

class Focus : public ::testing::Test {
 protected:
  // Starts as the program does: shown, then the first idle pass.
  void start(const std::vector<Row>* rows) {
    if (rows) testbank::make("chose.mdb", "123", testbank::questionColumns(), *rows);
    exam_.create();
    exam_.show();
    exam_.idle();
  }
  QWidget* focused() const { return QApplication::focusWidget(); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(focused(), k, mods);
    exam_.idle();
  }

  Folder folder_;
  Exam exam_;
};

TEST_F(Focus, AfterStartUpNoControlHoldsTheFocusAndTabStartsTheOrder) {
  testbank::make("chose.mdb", "123", testbank::questionColumns(), kTwo);
  exam_.create();
  exam_.show();
  // Shown with both buttons enabled: the first tab stop, Prior, has the focus until the
  // first idle pass disables it.
  EXPECT_EQ(focused(), exam_.prior()->button());
  exam_.idle();
  EXPECT_EQ(focused(), Form1->window());
  EXPECT_EQ(Form1->focusedControl(), nullptr);
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.next()->button());  // Prior is disabled
  // Shift+Tab from no control takes the last one instead.
  Form1->window()->setFocus();
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), exam_.line(5));
}

TEST_F(Focus, WithAnEmptyOrClosedSetTheFirstTabTakesTheFirstField) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool file;
  };
  for (const Case& c : {Case{"empty", {}, true}, Case{"closed", {}, false}}) {
    Folder folder;
    Exam exam;
    if (c.file) testbank::make("chose.mdb", "123", testbank::questionColumns(), c.rows);
    exam.create();
    exam.show();
    exam.idle();
    EXPECT_FALSE(exam.next()->button()->isEnabled()) << c.name;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), exam.line(1)) << c.name;
  }
}

TEST_F(Focus, TabWrapsFromTheLastFieldAndShiftTabGoesBack) {
  start(&kTwo);
  exam_.line(5)->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.next()->button());  // the first enabled button
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), exam_.line(5));
  // A marked answer comes first, ahead of the buttons; Shift+Tab leads back.
  Form1->RadioButton3->setChecked(true);
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), Form1->RadioButton3->widget());
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.next()->button());
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), exam_.line(5));
  // With no answer marked the group is passed by again.
  Form1->window()->setFocus();
  Form1->RadioButton3->setChecked(false);
  exam_.line(5)->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.next()->button());
  // With both buttons disabled, Tab from the last field wraps to the first field.
  QTest::mouseClick(exam_.next()->button(), Qt::LeftButton);  // meets the end at Q2
  QTest::mouseClick(exam_.next()->button(), Qt::LeftButton);
  exam_.idle();
  exam_.set()->close();
  exam_.idle();
  exam_.line(5)->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.line(1));
}

TEST_F(Focus, TabFromAFieldStoresItsTextOnTheWay) {
  start(&kTwo);
  exam_.line(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(2), "typed");
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), exam_.line(3));
  EXPECT_EQ(exam_.set()->fieldByName("a")->asString(), "typed");
  EXPECT_EQ(exam_.line(3)->selectedText(), "b");  // entered by keyboard: all selected
}

TEST_F(Focus, ArrowKeysMoveBetweenButtonsAndFieldsOfTheSameParentButNotInAField) {
  start(&kTwo);
  QTest::mouseClick(exam_.next()->button(), Qt::LeftButton);  // Q2: both enabled
  exam_.idle();
  for (Qt::Key k : {Qt::Key_Right, Qt::Key_Down}) {
    exam_.next()->button()->setFocus(Qt::TabFocusReason);
    key(k);
    EXPECT_EQ(focused(), exam_.line(1)) << k;
  }
  for (Qt::Key k : {Qt::Key_Left, Qt::Key_Up}) {
    exam_.next()->button()->setFocus(Qt::TabFocusReason);
    key(k);
    EXPECT_EQ(focused(), exam_.prior()->button()) << k;
  }
  exam_.line(1)->setFocus(Qt::MouseFocusReason);
  exam_.line(1)->setCursorPosition(0);
  key(Qt::Key_Right);
  EXPECT_EQ(focused(), exam_.line(1));
  EXPECT_EQ(exam_.line(1)->cursorPosition(), 1);
  EXPECT_EQ(exam_.text(2), "a");
}

TEST_F(Focus, BecomingActiveAgainFocusesTheFirstTabStopOrWhatHadTheFocus) {
  start(&kTwo);
  ASSERT_EQ(focused(), Form1->window());
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  Form1->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->window()));
  EXPECT_EQ(focused(), exam_.next()->button());
  // A control that held the focus gets it back.
  exam_.line(4)->setFocus(Qt::TabFocusReason);
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  Form1->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->window()));
  EXPECT_EQ(focused(), exam_.line(4));
}

TEST_F(Focus, TheTabOrderListFollowsTabOrder) {
  start(&kTwo);
  QStringList names;
  for (kit::TControl* c : Form1->tabOrderList()) names << c->name();
  EXPECT_EQ(names, (QStringList{"GroupBox1", "RadioButton1", "RadioButton2", "RadioButton3",
                                "RadioButton4", "BitBtn1", "BitBtn2", "DBEdit1", "DBEdit2",
                                "DBEdit3", "DBEdit4", "DBEdit5"}));
}

}  // namespace
