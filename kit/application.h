#pragma once
// TApplication: the one application object. It owns the modules in creation order, knows
// the main window and routes every reported failure to a hook that the shell sets (the
// error box).

#include <exception>
#include <functional>

#include <QString>
#include <QStringList>

#include "kit/component.h"
#include "kit/module.h"

namespace kit {

class TApplication : public TComponent {
  Q_OBJECT

 public:
  using ExceptionHook = std::function<void(std::exception_ptr)>;

  // REQUIRES: no other TApplication exists.
  TApplication();
  // Destroys the modules that remain, last created first.
  ~TApplication() override;

  static TApplication* instance();  // nullptr when none exists

  // Makes a module with `make(this)` (which must construct it owned by this application),
  // hands it to `assign` at once (before its description is read), and reads its
  // description. On failure `assign(nullptr)` is called, the module destroyed and the
  // failure passed on. Afterwards a window module becomes the main window (its window
  // built, hidden) if there is none yet.
  TModule* createModule(const std::function<TModule*(TApplication*)>& make,
                        const std::function<void(TModule*)>& assign);
  TModule* createModule(const std::function<TModule*(TApplication*)>& make,
                        TModule** variable = nullptr) {
    return createModule(make, [variable](TModule* m) {
      if (variable) *variable = m;
    });
  }
  // The usual form: `app.createModule(module)` with `TSomeModule* module`.
  template <class M>
  M* createModule(M*& variable) {
    return static_cast<M*>(
        createModule([](TApplication* a) -> TModule* { return new M(a); },
                     [&variable](TModule* m) { variable = static_cast<M*>(m); }));
  }

  TModule* mainForm() const { return mainForm_; }
  QList<TModule*> modules() const;  // owned modules, creation order
  // Exit step: destroys the owned modules, last created first.
  void destroyModules();

  // Reports a failure: quiet ones (EAbort) are dropped; others go to the hook, or to
  // standard error when no hook is set. Never throws.
  void handleException(std::exception_ptr e);
  void setExceptionHook(ExceptionHook hook) { hook_ = std::move(hook); }
  const ExceptionHook& exceptionHook() const { return hook_; }

 protected:
  void notification(TComponent* component, Operation operation) override;

 private:
  TModule* mainForm_ = nullptr;
  ExceptionHook hook_;
};

// Hands `e` to the application's handleException (standard error when there is none).
void reportException(std::exception_ptr e);

// For tests: while alive, records every report of the application instead of the hook.
class ReportRecorder {
 public:
  explicit ReportRecorder(TApplication& app);
  ~ReportRecorder();
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  const QStringList& messages() const { return messages_; }
  const QStringList& classNames() const { return classNames_; }
  void clear() {
    messages_.clear();
    classNames_.clear();
  }

 private:
  TApplication& app_;
  TApplication::ExceptionHook saved_;
  QStringList messages_;
  QStringList classNames_;
};

}  // namespace kit
