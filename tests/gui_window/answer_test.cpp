// The answer group and its four options driven by clicks and keys, the position label,
// and what a screen reader finds in the window.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QFontInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;
using testbank::Row;

namespace {

// Drives the option group with synthetic mouse and key events and reads the outcome back from the
// Qt buttons, the kit controls and the accessibility tree. The fixture tests call open() first:
// the helpers reach the controls through the global Form1, which needs the modules to exist.
// marks() condenses the group into four letters and checks on the way that button and control
// agree. The screen reader tests flatten the accessibility tree into Node records and search those
// by role and name.
const std::vector<Row> kQuestions = {
    {"第一题", "a1", "b1", "c1", "d1"},
    {"第二题", "a2", "b2", "c2", "d2"},
    {"第三题", "a3", "b3", "c3", "d3"},
};

class Answer : public ::testing::Test {
 protected:
  // The file has to exist before create(), because the connection looks for chose.mdb in the
  // current folder. With makeFile false the rows are ignored, and the test has either written its
  // own file or wants none.
  void open(const std::vector<Row>& rows = kQuestions, bool makeFile = true) {
    if (makeFile) testbank::make("chose.mdb", "123", testbank::questionColumns(), rows);
    exam_.create();
    exam_.show();
  }
  static kit::TRadioButton* option(int n) {
    kit::TRadioButton* o[] = {Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3,
                              Form1->RadioButton4};
    return o[n];
  }
  static QAbstractButton* button(int n) { return option(n)->button(); }
  static void click(int n) { QTest::mouseClick(button(n), Qt::LeftButton); }
  // "ABCD" with the selected options' letters in upper case, the others in lower case.
  static QString marks() {
    // The checks below tie the tab stop and the Tab focus policy to the selection, so a test that
    // compares marks() covers them too. With option 1 selected the result is "aBcd".
    QString s;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(button(i)->isChecked(), option(i)->checked()) << i;
      EXPECT_EQ(option(i)->tabStop(), option(i)->checked()) << i;
      EXPECT_EQ(bool(button(i)->focusPolicy() & Qt::TabFocus), option(i)->checked()) << i;
      s += option(i)->checked() ? QChar('A' + i) : QChar('a' + i);
    }
    return s;
  }
  static int focusedOption() {
    for (int i = 0; i < 4; ++i)
      if (button(i)->hasFocus()) return i;
    return -1;
  }
  // The options that a full round of Tab from DBEdit1 stops on.
  std::set<int> tabStops() {
    // The set absorbs repeats, so pressing Tab more often than one round needs does no harm.
    std::set<int> stops;
    exam_.line(1)->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 16; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (int o = focusedOption(); o >= 0) stops.insert(o);
    }
    return stops;
  }

  // Declared before exam_, so the folder is current before the modules exist and is left and
  // removed after they are destroyed.
  Folder folder_;
  Exam exam_;
};

TEST_F(Answer, TheGroupAndItsOptionsStandAsStored) {
  open();
  QWidget* group = Form1->GroupBox1->widget();
  EXPECT_EQ(group->parentWidget(), Form1->clientWidget());
  EXPECT_EQ(group->geometry(), QRect(8, 208, 417, 49));
  EXPECT_EQ(Form1->GroupBox1->caption(), QString::fromUtf8("答案选项"));
  EXPECT_EQ(QFontInfo(group->font()).pixelSize(), 11);  // the window's font
  EXPECT_EQ(group->focusPolicy(), Qt::NoFocus);
  const QRect places[] = {
      {32, 18, 41, 17}, {128, 18, 49, 17}, {221, 18, 49, 17}, {312, 16, 57, 17}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(button(i)->parentWidget(), group) << i;
    EXPECT_EQ(button(i)->geometry(), places[i]) << i;
    EXPECT_EQ(button(i)->text(), QString(QChar('A' + i)));
    EXPECT_EQ(option(i)->tabOrder(), i);
    const QFontInfo font(button(i)->font());
    EXPECT_EQ(font.pixelSize(), 24) << i;
    EXPECT_TRUE(font.bold()) << i;
    EXPECT_EQ(button(i)->palette().color(QPalette::WindowText), QColor(Qt::red)) << i;
  }
}

TEST_F(Answer, NoneIsSelectedAtStartAndTabPassesTheGroupBy) {
  open();
  EXPECT_EQ(marks(), "abcd");
  EXPECT_TRUE(tabStops().empty());
}

TEST_F(Answer, ASecondClickReplacesTheMarkAndTabStopsOnlyOnIt) {
  open();
  click(1);
  EXPECT_EQ(marks(), "aBcd");
  click(3);
  EXPECT_EQ(marks(), "abcD");
  EXPECT_EQ(tabStops(), std::set<int>{3});
  // From the last question field, Tab comes round to the marked option.
  exam_.line(5)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(exam_.line(5), Qt::Key_Tab);
  EXPECT_EQ(focusedOption(), 3);
}

TEST_F(Answer, ClickingTheSelectedOptionChangesNothing) {
  open();
  click(2);
  // The spy starts after the first click, so it counts only toggles caused by the later ones. Zero
  // also rules out a switch off and on again, which marks() could not show.
  QSignalSpy toggled(button(2), &QAbstractButton::toggled);
  click(2);
  QTest::mouseDClick(button(2), Qt::LeftButton);
  EXPECT_EQ(marks(), "abCd");
  EXPECT_EQ(toggled.count(), 0);
}

TEST_F(Answer, ArrowKeysMoveRoundTheGroupAndSelect) {
  open();
  struct Case {
    int from;
    Qt::Key key;
    int to;
  };
  const Case cases[] = {
      {3, Qt::Key_Right, 0}, {3, Qt::Key_Down, 0},  {0, Qt::Key_Left, 3},
      {0, Qt::Key_Up, 3},    {1, Qt::Key_Right, 2}, {2, Qt::Key_Up, 1},
  };
  for (const Case& c : cases) {
    click(c.from);
    ASSERT_EQ(focusedOption(), c.from);
    QTest::keyClick(button(c.from), c.key);
    EXPECT_EQ(focusedOption(), c.to) << c.from << " key " << c.key;
    QString expected = "abcd";
    expected[c.to] = expected[c.to].toUpper();
    EXPECT_EQ(marks(), expected) << c.from << " key " << c.key;
  }
  // With Alt held the arrows do nothing here.
  QTest::keyClick(button(1), Qt::Key_Right, Qt::AltModifier);
  // The last case ended on option 1; a plain Right would have moved to option 2 and given "abCd".
  EXPECT_EQ(focusedOption(), 1);
  EXPECT_EQ(marks(), "aBcd");
}

TEST_F(Answer, ThePressFocusesAndTheReleaseOverTheOptionSelects) {
  open();
  click(0);
  QTest::mousePress(button(2), Qt::LeftButton);
  EXPECT_EQ(focusedOption(), 2);
  EXPECT_EQ(marks(), "Abcd");                                           // pressed, not yet selected
  // The point lies left of and below the 49 by 17 button, so the release cancels the press.
  QTest::mouseRelease(button(2), Qt::LeftButton, {}, QPoint(-30, 40));  // outside
  EXPECT_EQ(focusedOption(), 2);
  EXPECT_EQ(marks(), "Abcd");
  // The cancelled press left the focus on option 2, so Space selects that one and not the marked
  // option 0.
  QTest::keyClick(button(2), Qt::Key_Space);
  EXPECT_EQ(marks(), "abCd");
}

TEST_F(Answer, APressIsDroppedWhenTheFieldBeingLeftRefusesItsText) {
  auto cols = testbank::questionColumns();
  cols[2].kind = mdb::Kind::Memo;  // b: storing text into it fails
  testbank::make("chose.mdb", "123", cols, {{"q", "a", "memo", "c", "d"}});
  open({}, /*makeFile=*/false);
  exam_.line(3)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(exam_.line(3), "x");
  // The click takes the focus from DBEdit3, which tries to store "x", fails and keeps the focus.
  // The option is therefore not selected.
  click(2);
  EXPECT_EQ(exam_.reports().size(), 1);
  EXPECT_TRUE(exam_.line(3)->hasFocus());
  EXPECT_EQ(marks(), "abcd");
  // The field keeps its text as typed, unsaved.
  EXPECT_EQ(exam_.text(3), "x");
  EXPECT_TRUE(exam_.edit(3)->unsaved());
}

TEST_F(Answer, LettersEnterAndEscSelectNothing) {
  open();
  click(1);
  // The focus moves to option 0 without a click while the mark stays on 1. A key that selected the
  // focused option would show as "Abcd"; with focus and mark on the same option it would go
  // unnoticed.
  button(0)->setFocus(Qt::OtherFocusReason);
  for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_D, Qt::Key_Return, Qt::Key_Enter,
                      Qt::Key_Escape}) {
    QTest::keyClick(button(0), key);
    EXPECT_EQ(marks(), "aBcd") << key;
    EXPECT_EQ(focusedOption(), 0) << key;
  }
}

TEST_F(Answer, NAndPOnAnOptionPressTheButtonsAndKeepTheMark) {
  open();
  exam_.idle();
  click(1);
  QTest::keyClick(button(1), Qt::Key_N);
  EXPECT_EQ(exam_.text(1), QString::fromUtf8("第二题"));
  exam_.idle();
  QTest::keyClick(button(1), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(exam_.text(1), QString::fromUtf8("第一题"));
  EXPECT_EQ(focusedOption(), 1);
  EXPECT_EQ(marks(), "aBcd");
}

TEST_F(Answer, TheMarkStaysWhenTheCurrentQuestionChanges) {
  open();
  click(2);
  exam_.set()->next();
  ASSERT_EQ(exam_.text(1), QString::fromUtf8("第二题"));
  EXPECT_EQ(marks(), "abCd");
  exam_.set()->last();
  exam_.set()->first();
  ASSERT_EQ(exam_.text(1), QString::fromUtf8("第一题"));
  EXPECT_EQ(marks(), "abCd");
}

TEST(PositionLabel, NeverChanges) {
  const QString text = QString::fromUtf8("第几题/共几题");
  for (const std::vector<Row>& rows : {kQuestions, std::vector<Row>{}}) {
    // Built anew for each pass, so the modules and the folder of one bank are gone before the next
    // is made. The second bank has no rows, so next() and last() also run on an empty set.
    Folder folder;
    Exam exam;
    testbank::make("chose.mdb", "123", testbank::questionColumns(), rows);
    exam.create();
    exam.show();
    EXPECT_EQ(Form1->Label2->caption(), text);
    Form1->RadioButton2->setChecked(true);
    exam.set()->next();
    exam.set()->last();
    EXPECT_EQ(Form1->Label2->caption(), text);
    EXPECT_EQ(Form1->Label2->widget()->geometry(), QRect(16, 296, 105, 13));
  }
}

// ---- what a screen reader finds ----

struct Node {
  QAccessible::Role role;
  QString name;
  QAccessible::State state;
  QObject* object;
};

// Walks depth first and lists a parent ahead of its children; a null interface is skipped. Role,
// name and state are copied out, so no interface pointer is kept.
void collect(QAccessibleInterface* iface, std::vector<Node>& out) {
  if (!iface) return;
  out.push_back({iface->role(), iface->text(QAccessible::Name), iface->state(), iface->object()});
  for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), out);
}

std::vector<Node> tree() {
  std::vector<Node> nodes;
  collect(QAccessible::queryAccessibleInterface(Form1->window()), nodes);
  return nodes;
}

// Returns the first match in tree order, or nullptr. The pointer leads into nodes, so the vector
// must outlive it and stay unchanged.
const Node* find(const std::vector<Node>& nodes, QAccessible::Role role, const QString& name) {
  for (const Node& n : nodes)
    if (n.role == role && n.name == name) return &n;
  return nullptr;
}

TEST_F(Answer, AScreenReaderFindsEveryLabelTheGroupAndTheOptions) {
  open();
  click(1);
  const std::vector<Node> nodes = tree();
  // "A" to "D" name both a label and an option; the role tells them apart.
  for (const char* text : {"网上考试－－－选择题部分", "A", "B", "C", "D", "第几题/共几题"})
    EXPECT_NE(find(nodes, QAccessible::StaticText, QString::fromUtf8(text)), nullptr) << text;
  const Node* group = find(nodes, QAccessible::Grouping, QString::fromUtf8("答案选项"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->object, Form1->GroupBox1->widget());
  for (int i = 0; i < 4; ++i) {
    const Node* o = find(nodes, QAccessible::RadioButton, QString(QChar('A' + i)));
    ASSERT_NE(o, nullptr) << i;
    EXPECT_EQ(o->object, button(i));
    EXPECT_TRUE(o->state.checkable) << i;
    EXPECT_EQ(bool(o->state.checked), i == 1) << i;
  }
  // The question fields take typing (the first character starts the edit): editable,
  // not read-only, although the line edits refuse changes until then. Each is named by
  // the field it shows.
  QStringList names;
  for (const Node& n : nodes) {
    if (n.role != QAccessible::EditableText) continue;
    names << n.name;
    EXPECT_FALSE(n.state.readOnly);
    EXPECT_TRUE(n.state.editable);
  }
  // Sorted so that the check does not depend on the order of the tree. Comparing whole lists also
  // proves that there are exactly five fields.
  names.sort();
  EXPECT_EQ(names, QStringList({"a", "b", "c", "d", "question"}));
  ASSERT_TRUE(exam_.line(2)->isReadOnly());
}

TEST_F(Answer, AFieldThatCannotTakeTypingIsAnnouncedReadOnly) {
  open({}, /*makeFile=*/false);  // no database: the fields stay unbound
  int fields = 0;
  for (const Node& n : tree()) {
    if (n.role != QAccessible::EditableText) continue;
    ++fields;
    EXPECT_TRUE(n.state.readOnly);
  }
  // Without this count the loop would pass on a tree with no text fields.
  EXPECT_EQ(fields, 5);
}

TEST_F(Answer, TextInsertedByAnAssistiveToolAsksForTheEditFirst) {
  open();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(exam_.line(2));
  ASSERT_NE(iface, nullptr);
  ASSERT_NE(iface->editableTextInterface(), nullptr);
  EXPECT_EQ(iface->textInterface()->text(0, 2), "a1");
  // Offset 2 is the end of "a1", so the result is "a1x". The Edit state checked next shows that
  // the insertion reached the data set and did not just change the text on screen.
  iface->editableTextInterface()->insertText(2, "x");
  EXPECT_EQ(exam_.set()->state(), kit::DataSetState::Edit);
  EXPECT_EQ(exam_.text(2), "a1x");
  EXPECT_TRUE(exam_.edit(2)->unsaved());
}

}  // namespace
