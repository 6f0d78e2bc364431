// The two boxes as the user sees them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "kit/errorbox.h"

namespace {

struct Shown {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
};

// Reads and closes the box once it is up.
void readBoxSoon(Shown& shown) {
  // Must be called before the box is shown: showing it blocks in the box's own event loop, and the
  // timer fires in there. The Shown is held by reference, so it has to outlive that loop.
  QTimer::singleShot(0, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
             box->windowModality()};
    // Ends the box's loop, which lets the blocked show call return to the test.
    box->accept();
  });
}

TEST(Boxes, TheErrorBoxShowsTheMessageWithItsFullStopUnderTheTitle) {
  Shown shown;
  readBoxSoon(shown);
  kit::showErrorBox("Exam", "DBEdit3: Field 'b' not found");
  EXPECT_EQ(shown.title, "Exam");
  // The message went in without the full stop, so the box text added it.
  EXPECT_EQ(shown.text, "DBEdit3: Field 'b' not found.");
  EXPECT_EQ(shown.icon, QMessageBox::Critical);
  EXPECT_EQ(shown.buttons, QMessageBox::Ok);
  EXPECT_EQ(shown.modality, Qt::ApplicationModal);
}

TEST(Boxes, TheFatalBoxIsCaptionedApplicationError) {
  Shown shown;
  readBoxSoon(shown);
  kit::showFatalErrorBox("Exception E in module exam at 00000000.\nx.");
  EXPECT_EQ(shown.title, "Application Error");
  // This text already ends in a full stop and comes through unchanged.
  EXPECT_EQ(shown.text, "Exception E in module exam at 00000000.\nx.");
  EXPECT_EQ(shown.icon, QMessageBox::Critical);
  EXPECT_EQ(shown.buttons, QMessageBox::Ok);
}

}  // namespace
