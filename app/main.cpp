// The exam client: the exam window Form1 over the data module dm2.

#include "app/shell.h"
#include "kit/kinds.h"
#include "store/Unit2.h"
#include "window/Unit1.h"

int main(int argc, char* argv[]) {
  return exam::runProgram(argc, argv, [](kit::TApplication& app) {
    kit::registerKitKinds();  // the kinds the two modules' descriptions name
    app.createModule(Form1);
    app.createModule(dm2);
  });
}
