#include <gtest/gtest.h>

#include <QApplication>

#include "kit/dbedit.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kit::TDBEdit::setInputMethodMode(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
