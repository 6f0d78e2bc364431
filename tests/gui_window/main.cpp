#include <gtest/gtest.h>

#include <QApplication>

#include "kit/dbedit.h"
#include "kit/kinds.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kit::registerKitKinds();  // as the program does before it creates its modules
  kit::TDBEdit::setInputMethodMode(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
