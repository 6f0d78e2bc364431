#include <gtest/gtest.h>

#include "app/shell.h"
#include "kit/kinds.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // This machine's own libpq files play no part: the tests name everything themselves.
  qputenv("PGPASSFILE", "/nonexistent/pgpass");
  qputenv("PGSERVICEFILE", "/nonexistent/pg_service.conf");
  qputenv("PGSYSCONFDIR", "/nonexistent");
  exam::ProgramApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  kit::registerKitKinds();  // as the program does before it creates its modules
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
