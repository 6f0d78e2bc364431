/*
 * Holds the one application pointer, creates and destroys the modules, and routes failures.
 * createModule makes a module, publishes its pointer, reads its description, and withdraws the
 * pointer if reading throws. The first window module becomes mainForm_, which notification()
 * clears when that module is destroyed. handleException drops quiet failures, then uses the hook
 * or standard error; ReportRecorder swaps that hook for its lifetime.
 */
#include "kit/application.h"

#include <cstdio>

#include "kit/errors.h"

namespace kit {
namespace {
TApplication* theApplication = nullptr;
}

TApplication::TApplication() : TComponent(nullptr) {
  Q_ASSERT(!theApplication);
  theApplication = this;
}

TApplication::~TApplication() {
  // Done while this is still a TApplication: in the base destructor the notification() override
  // would no longer run, and instance() would already return null.
  destroyModules();
  if (theApplication == this) theApplication = nullptr;
}

TApplication* TApplication::instance() {
  return theApplication;
}

TModule* TApplication::createModule(const std::function<TModule*(TApplication*)>& make,
                                    const std::function<void(TModule*)>& assign) {
  TModule* module = nullptr;
  try {
    module = make(this);
  } catch (...) {
    assign(nullptr);
    throw;
  }
  assign(module);
  try {
    module->readDescription();
  } catch (...) {
    // Cleared before the delete, so the caller's variable is not left pointing to a destroyed
    // module.
    assign(nullptr);
    delete module;
    throw;
  }
  if (!mainForm_ && module->isWindowModule()) {
    module->createWindow();
    mainForm_ = module;
    freeNotification(module);
  }
  return module;
}

QList<TModule*> TApplication::modules() const {
  QList<TModule*> out;
  for (TComponent* c : components())
    if (auto* m = qobject_cast<TModule*>(c)) out.append(m);
  return out;
}

void TApplication::destroyModules() {
  // Last created first; a module's destructor removes it from components().
  for (;;) {
    const QList<TModule*> ms = modules();
    if (ms.isEmpty()) break;
    delete ms.last();
  }
}

void TApplication::notification(TComponent* component, Operation operation) {
  if (operation == Operation::Remove && component == mainForm_) mainForm_ = nullptr;
}

void TApplication::handleException(std::exception_ptr e) {
  if (!e || isQuiet(e)) return;
  if (hook_) {
    try {
      hook_(e);
    } catch (...) {  // a failing report must not take the caller down
    }
    return;
  }
  std::fprintf(stderr, "%s\n", exceptionMessage(e).toLocal8Bit().constData());
}

void reportException(std::exception_ptr e) {
  if (TApplication* app = TApplication::instance()) {
    app->handleException(e);
    return;
  }
  if (e && !isQuiet(e)) std::fprintf(stderr, "%s\n", exceptionMessage(e).toLocal8Bit().constData());
}

ReportRecorder::ReportRecorder(TApplication& app) : app_(app), saved_(app.exceptionHook()) {
  // The hook captures this, so recorders that overlap must be destroyed in reverse order of
  // creation.
  app_.setExceptionHook([this](std::exception_ptr e) {
    messages_ << exceptionMessage(e);
    classNames_ << exceptionClassName(e);
  });
}

ReportRecorder::~ReportRecorder() {
  app_.setExceptionHook(std::move(saved_));
}

}  // namespace kit
