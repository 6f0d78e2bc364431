#include <gtest/gtest.h>

#include "app/shell.h"
#include "kit/kinds.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  exam::ProgramApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  kit::registerKitKinds();  // as the program does before it creates its modules
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
