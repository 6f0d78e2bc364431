// Runs the suite inside a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "kit/kinds.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kit::registerKitKinds();  // as the program does before it creates its modules
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
