// The stored layout scaled to the screen as the window loads, and automatic scrolling.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "kit/scaling.h"
#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;

namespace {

// A screen of a given density on which "0" in the window font measures a given height.
class FixedMeasure : public kit::ScreenMeasure {
 public:
  FixedMeasure(int pixelsPerInch, int zeroHeight) : ppi_(pixelsPerInch), zero_(zeroHeight) {
    setCurrent(this);
  }
  ~FixedMeasure() override { setCurrent(nullptr); }
  int pixelsPerInch() const override { return ppi_; }
  int textHeight(const QFont&) const override { return zero_; }

 private:
  int ppi_;
  int zero_;
};

void makeBank() {
  testbank::make("chose.mdb", "123", testbank::questionColumns(),
                 {{"q1", "a1", "b1", "c1", "d1"}, {"q2", "a2", "b2", "c2", "d2"}});
}

int pixelSize(kit::TControl* c) {
  return QFontInfo(c->widget()->font()).pixelSize();
}

TEST(ScalingAtLoad, ControlsAndOwnFontsFollowTheDensityAndTheHeightOfZero) {
  struct Case {
    const char* name;
    int ppi, zero;
    int windowFont;
    QRect edit1;  // height aside: the field's font decides it
    QRect group, optionD, label2, next;
    QPoint letterA;
    int headingFont, letterFont, optionFont;
  };
  const Case cases[] = {
      {"as stored",
       96,
       13,
       11,
       {48, 40, 329, 0},
       {8, 208, 417, 49},
       {312, 16, 57, 17},
       {16, 296, 105, 13},
       {248, 288, 75, 25},
       {57, 82},
       16,
       19,
       24},
      // The example of a 120-dpi screen: a 14-pixel window font in which "0" measures 16.
      {"120 dpi",
       120,
       16,
       14,
       {59, 49, 405, 0},
       {10, 256, 513, 60},
       {384, 20, 70, 21},
       {20, 364, 129, 16},
       {305, 354, 93, 31},
       {70, 101},
       20,
       23,
       28},
      // Same density, a substitute font whose cell is one pixel higher.
      {"96 dpi, 14-pixel cell",
       96,
       14,
       11,
       {52, 43, 354, 0},
       {9, 224, 449, 53},
       {336, 17, 61, 19},
       {17, 319, 113, 14},
       {267, 310, 81, 27},
       {61, 88},
       17,
       20,
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    makeBank();
    FixedMeasure screen(c.ppi, c.zero);
    Exam exam;
    exam.create();
    EXPECT_EQ(QFontInfo(Form1->window()->font()).pixelSize(), c.windowFont);
    const QRect e1 = exam.line(1)->geometry();
    EXPECT_EQ(QRect(e1.x(), e1.y(), e1.width(), 0), c.edit1);
    EXPECT_EQ(e1.height(), QFontMetrics(exam.line(1)->font()).height() + 8);
    EXPECT_EQ(Form1->GroupBox1->widget()->geometry(), c.group);
    EXPECT_EQ(Form1->RadioButton4->widget()->geometry(), c.optionD);
    EXPECT_EQ(Form1->Label2->widget()->geometry(), c.label2);  // fixed size, scaled
    EXPECT_EQ(Form1->BitBtn2->widget()->geometry(), c.next);
    EXPECT_EQ(pixelSize(Form1->Label1), c.headingFont);
    EXPECT_EQ(pixelSize(Form1->Label3), c.letterFont);
    EXPECT_EQ(pixelSize(Form1->RadioButton4), c.optionFont);
    EXPECT_EQ(pixelSize(Form1->GroupBox1), c.windowFont);  // the window font, scaled once
    // The letters take the extent of their scaled fonts.
    QWidget* a = Form1->Label3->widget();
    const QFontMetrics fm(a->font());
    EXPECT_EQ(a->geometry(), QRect(c.letterA, QSize(fm.horizontalAdvance("A"), fm.height())));
    // The window's outer size is not scaled (no frame offscreen).
    EXPECT_EQ(Form1->window()->size(), QSize(439, 372));
  }
}

TEST(ScalingAtLoad, TheScreenMeasureIsTheLogicalDensityAndTheCellOfZero) {
  const kit::ScreenMeasure& screen = kit::ScreenMeasure::current();
  // The offscreen platform reports the stored density, and the window font's substitute
  // has the stored 13-pixel cell: nothing is scaled in the other tests.
  EXPECT_EQ(screen.pixelsPerInch(), 96);
  EXPECT_EQ(screen.textHeight(kit::makeFont("MS Sans Serif", 11)), 13);
}

TEST(ScalingAtLoad, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(kit::mulDiv(377, 16, 13), 464);
  EXPECT_EQ(kit::mulDiv(-11, 120, 96), -14);  // 13.75
  EXPECT_EQ(kit::mulDiv(5, 1, 2), 3);
  EXPECT_EQ(kit::mulDiv(-5, 1, 2), -3);
  EXPECT_EQ(kit::mulDiv(1 << 30, 4, 8), 1 << 29);  // no overflow in between
}

TEST(Frame, TheOuterSizeIsTheStoredOneAtTheStoredPlace) {
  Folder folder;
  makeBank();
  Exam exam;
  exam.create();
  exam.show();
  QCoreApplication::processEvents();
  QWidget* w = Form1->window();
  ASSERT_NE(w->frameGeometry(), w->geometry()) << "the platform reports no frame";
  EXPECT_EQ(w->frameGeometry(), QRect(301, 112, 439, 372));
  // A size the student gives the window afterwards stays.
  w->resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->size(), QSize(300, 200));
}

// ---- automatic scrolling ----

class Scrolling : public ::testing::Test {
 protected:
  void open() {
    makeBank();
    exam_.create();
    exam_.show();
  }
  static void resize(int w, int h) {
    Form1->window()->resize(w, h);
    QCoreApplication::processEvents();
  }
  static bool bars(bool horizontal, bool vertical) {
    return Form1->horzScrollBar()->isVisible() == horizontal &&
           Form1->vertScrollBar()->isVisible() == vertical;
  }
  // Where a control's widget stands in the window.
  static QPoint placeInWindow(QWidget* w) { return w->mapTo(Form1->window(), QPoint(0, 0)); }
  // Whether the whole widget can be seen in the scrolled area.
  static bool inView(QWidget* w) {
    QWidget* viewport = Form1->clientWidget()->parentWidget();
    return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
  }

  Folder folder_;
  Exam exam_;
};

TEST_F(Scrolling, TheExtentOfTheControlsDecidesTheBars) {
  open();
  // Largest right edge: GroupBox1; largest bottom edge: the navigation buttons.
  const int bottom = 313;
  EXPECT_EQ(Form1->clientWidget()->minimumSize(), QSize(425, bottom));
  EXPECT_TRUE(bars(false, false));
  resize(425, bottom);
  EXPECT_TRUE(bars(false, false));
  resize(424, 400);
  EXPECT_TRUE(bars(true, false));
  resize(500, bottom - 1);
  EXPECT_TRUE(bars(false, true));
  resize(300, 200);
  EXPECT_TRUE(bars(true, true));
  EXPECT_EQ(exam_.line(1)->geometry().topLeft(), QPoint(48, 40));  // in the client area
  resize(439, 372);
  EXPECT_TRUE(bars(false, false));
}

TEST_F(Scrolling, ControlsKeepTheirPlacesWhenTheWindowIsResized) {
  open();
  for (QSize size : {QSize(439, 372), QSize(700, 600), QSize(430, 320), QSize(439, 372)}) {
    resize(size.width(), size.height());
    EXPECT_EQ(placeInWindow(exam_.line(1)), QPoint(48, 40)) << size.width();
    EXPECT_EQ(placeInWindow(Form1->GroupBox1->widget()), QPoint(8, 208)) << size.width();
  }
}

TEST_F(Scrolling, AControlTakingTheFocusIsScrolledIntoView) {
  open();
  resize(400, 120);
  ASSERT_TRUE(bars(true, true));
  EXPECT_FALSE(inView(exam_.line(5)));
  exam_.line(5)->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  EXPECT_TRUE(inView(exam_.line(5)));
  EXPECT_FALSE(inView(exam_.line(1)));
  QTest::mouseClick(Form1->RadioButton4->button(), Qt::LeftButton);  // by mouse too
  EXPECT_TRUE(inView(Form1->RadioButton4->widget()));
  exam_.line(1)->setFocus(Qt::BacktabFocusReason);
  QCoreApplication::processEvents();
  EXPECT_TRUE(inView(exam_.line(1)));
}

TEST_F(Scrolling, KeysThatNoControlTakesDoNotScroll) {
  open();
  resize(300, 150);
  Form1->RadioButton2->setChecked(true);
  Form1->RadioButton2->widget()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  const int h = Form1->horzScrollBar()->value();
  const int v = Form1->vertScrollBar()->value();
  for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
    QTest::keyClick(Form1->RadioButton2->widget(), key);
  EXPECT_EQ(Form1->horzScrollBar()->value(), h);
  EXPECT_EQ(Form1->vertScrollBar()->value(), v);
}

TEST(ScalingAndScrolling, ALayoutScaledBeyondTheWindowShowsBars) {
  Folder folder;
  makeBank();
  FixedMeasure screen(120, 16);
  Exam exam;
  exam.create();
  exam.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(Form1->window()->frameGeometry().size(), QSize(439, 372));
  EXPECT_GE(Form1->clientWidget()->minimumSize().width(), 523);  // GroupBox1, scaled
  EXPECT_TRUE(Form1->horzScrollBar()->isVisible());
  EXPECT_TRUE(Form1->vertScrollBar()->isVisible());
}

}  // namespace
