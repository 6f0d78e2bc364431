// The exam window as loaded: its frame, where labels and fields stand, what the fields
// show, and what is reported when the database cannot be opened.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>

#include "kit/errorbox.h"
#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;
using testbank::Row;

namespace {

// The values follow the order of the fields, the question for DBEdit1 and then the four options
// for DBEdit2 to DBEdit5. The second row ends in a null, which ANullValueShowsEmpty relies on.
const std::vector<Row> kQuestions = {
    {"中国的首都是哪座城市？", "上海", "北京", "广州", "南京"},
    {"1+1=?", "1", "2", "3", std::nullopt},
};

TEST(ExamWindow, FirstQuestionIsInTheFieldsBeforeTheWindowIsFirstShown) {
  Folder folder;
  testbank::make("chose.mdb", "123", testbank::questionColumns(), kQuestions);
  Exam exam;
  // The bank must be on disk by now, because create() alone opens it and fills the fields; the
  // checks below run without a show().
  exam.create();
  EXPECT_FALSE(Form1->window()->isVisible());
  EXPECT_TRUE(exam.reports().isEmpty()) << exam.reports().join("\n").toStdString();
  const char* expected[] = {"中国的首都是哪座城市？", "上海", "北京", "广州", "南京"};
  // Fields count from 1 and the array from 0, so DBEdit1 is compared with expected[0].
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(exam.text(i), QString::fromUtf8(expected[i - 1]));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(exam.line(i)->isReadOnly()) << "DBEdit" << i;
  EXPECT_EQ(exam.set()->state(), kit::DataSetState::Browse);
}

TEST(ExamWindow, FrameLabelsAndFieldsStandWhereStored) {
  Folder folder;
  testbank::make("chose.mdb", "123", testbank::questionColumns(), kQuestions);
  Exam exam;
  exam.create();
  QWidget* w = Form1->window();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("学生端"));
  EXPECT_EQ(w->pos(), QPoint(301, 112));
  EXPECT_EQ(w->size(), QSize(439, 372));  // no frame is reported offscreen
  EXPECT_EQ(w->palette().color(QPalette::Window), kit::colorByName("clBtnFace"));
  // QFontInfo describes the font actually in use, not the one asked for, so a substituted font of
  // another size fails here.
  EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11);
  // The window font's cell is the 13 pixels the layout was made for.
  EXPECT_EQ(QFontMetrics(w->font()).height(), 13);

  EXPECT_EQ(Form1->Label1->widget()->geometry(), QRect(64, 8, 265, 20));
  EXPECT_EQ(Form1->Label1->caption(), QString::fromUtf8("网上考试－－－选择题部分"));
  EXPECT_EQ(QFontInfo(Form1->Label1->widget()->font()).pixelSize(), 16);
  EXPECT_EQ(Form1->Label2->widget()->geometry(), QRect(16, 296, 105, 13));

  struct Field {
    int n;
    QRect stored;
  };
  // Each rectangle is left, top, width, height. The four options share the left edge 88 and the
  // width 273, so they end in line.
  const Field fields[] = {{1, {48, 40, 329, 21}},
                          {2, {88, 80, 273, 21}},
                          {3, {88, 108, 273, 21}},
                          {4, {88, 140, 273, 21}},
                          {5, {88, 168, 273, 21}}};
  for (const Field& f : fields) EXPECT_EQ(exam.line(f.n)->geometry(), f.stored) << f.n;

  // The letters size themselves to their text in their own font, left of the fields.
  struct Letter {
    kit::TLabel* label;
    const char* text;
    int top;
  };
  // Each top is 2 pixels below that of the field beside it: A at 82 for DBEdit2 at 80, D at 170
  // for DBEdit5 at 168.
  const Letter letters[] = {{Form1->Label3, "A", 82},
                            {Form1->Label4, "B", 110},
                            {Form1->Label5, "C", 142},
                            {Form1->Label6, "D", 170}};
  for (const Letter& l : letters) {
    QWidget* lw = l.label->widget();
    // Measured from the label's own font, so only the left edge and the top are fixed numbers and
    // the expected size follows the font.
    const QFontMetrics fm(lw->font());
    EXPECT_EQ(lw->geometry(),
              QRect(57, l.top, fm.horizontalAdvance(QString::fromLatin1(l.text)), fm.height()))
        << l.text;
    EXPECT_LE(lw->geometry().right(), 88) << l.text << " overlaps its field";
    EXPECT_EQ(QFontInfo(lw->font()).pixelSize(), 19);
    EXPECT_TRUE(QFontInfo(lw->font()).bold());
    EXPECT_EQ(lw->palette().color(QPalette::WindowText), QColor(Qt::red));
  }
}

TEST(ExamWindow, ANullValueShowsEmpty) {
  Folder folder;
  // With the null row as the only one, it is the current record at once and no navigation is
  // needed.
  testbank::make("chose.mdb", "123", testbank::questionColumns(), {kQuestions[1]});
  Exam exam;
  exam.create();
  // A value beside the null shows that the row was loaded, so the empty fifth field comes from the
  // null and not from a failed open.
  EXPECT_EQ(exam.text(4), "3");
  EXPECT_EQ(exam.text(5), "");
}

// What each failure at start-up reports, in the text the error box shows, and what the
// fields show afterwards.
TEST(ExamWindow, FailuresAtOpenAreReportedAndLeaveTheFieldsEmpty) {
  struct Case {
    const char* what;
    bool makeFile;
    const char* table;
    bool withoutB;
    int reports;
  };
  // With no file made, the table name in the first case is not used. The second case has a good
  // file whose table merely bears another name.
  const Case cases[] = {
      {"missing file", false, "123", false, 3},
      {"missing table", true, "other", false, 2},
  };
  for (const Case& c : cases) {
    // Folder and form are made anew for each case, so reports do not add up across cases; the form
    // is destroyed before its folder.
    Folder folder;
    if (c.makeFile) testbank::make("chose.mdb", c.table, testbank::questionColumns(), kQuestions);
    Exam exam;
    exam.create();
    EXPECT_EQ(exam.reports().size(), c.reports)
        << c.what << ": " << exam.reports().join(" | ").toStdString();
    EXPECT_EQ(exam.set()->state(), kit::DataSetState::Inactive) << c.what;
    // The reports were counted before this, so the number covers create() alone, while the empty
    // fields are checked with the window shown.
    exam.show();
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(exam.text(i), "") << c.what;
      EXPECT_TRUE(exam.line(i)->isReadOnly()) << c.what;
    }
  }
}

TEST(ExamWindow, AMissingFieldIsReportedByItsEditAndLeavesItUnbound) {
  Folder folder;
  auto cols = testbank::questionColumns();
  // Index 2 is b because the question and a come before it; the row below therefore has four
  // values, not five.
  cols.erase(cols.begin() + 2);  // no column b
  testbank::make("chose.mdb", "123", cols, {{"q", "x", "y", "z"}});
  Exam exam;
  exam.create();
  // An assertion that stops the test, since reports()[0] is read next.
  ASSERT_EQ(exam.reports().size(), 1) << exam.reports().join(" | ").toStdString();
  EXPECT_EQ(kit::errorBoxText(exam.reports()[0]), "DBEdit3: Field 'b' not found.");
  // The edits bound to columns that exist still show their values, so one missing field does not
  // stop the others.
  EXPECT_EQ(exam.text(1), "q");
  EXPECT_EQ(exam.text(2), "x");
  EXPECT_EQ(exam.text(3), "");
  // Empty text alone would not prove this, as a bound field holding null shows the same.
  EXPECT_EQ(exam.edit(3)->field(), nullptr);
}

}  // namespace
