#pragma once
// Modules (window modules and data modules), the process-wide module registry and the
// list of pending cross-module references.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "kit/component.h"

namespace kit {

// A module: a component tree read from a stored description. It enters the registry as
// soon as it is constructed and leaves it (dropping the pending references it holds) when
// destroyed, before its components go.
class TModule : public TComponent {
  Q_OBJECT

 public:
  enum class Kind { Window, Data };

  TModule(TComponent* owner, Kind kind);
  ~TModule() override;

  Kind moduleKind() const { return kind_; }
  bool isWindowModule() const { return kind_ == Kind::Window; }

  // The stored description (JSON, see loader.h). Subclasses return theirs, or a creator
  // sets one with setDescription.
  virtual QByteArray description() const { return description_; }
  void setDescription(const QByteArray& d) { description_ = d; }

  // Reads description() into this module and completes loading (loader.h). Throws on a
  // description that cannot be read; after-load failures are reported, not thrown.
  void readDescription();

  // Window modules: builds the window, hidden. Called once by the application when this
  // module becomes the main window. Default does nothing.
  virtual void createWindow() {}

 private:
  Kind kind_;
  QByteArray description_;
};

// A non-visual module.
class TDataModule : public TModule {
  Q_OBJECT
  // Stored settings without effect at run time.
  Q_PROPERTY(bool OldCreateOrder READ oldCreateOrder WRITE setOldCreateOrder)
  Q_PROPERTY(int Height READ designHeight WRITE setDesignHeight)
  Q_PROPERTY(int Width READ designWidth WRITE setDesignWidth)

 public:
  explicit TDataModule(TComponent* owner = nullptr) : TModule(owner, Kind::Data) {}

  bool oldCreateOrder() const { return oldCreateOrder_; }
  void setOldCreateOrder(bool v) { oldCreateOrder_ = v; }
  int designHeight() const { return designHeight_; }
  void setDesignHeight(int v) { designHeight_ = v; }
  int designWidth() const { return designWidth_; }
  void setDesignWidth(int v) { designWidth_ = v; }

 private:
  bool oldCreateOrder_ = false;
  int designHeight_ = 0;
  int designWidth_ = 0;
};

// ---- module registry ----
// Live module of that name, compared without regard to case; window modules are searched
// before data modules. nullptr if none.
TModule* findModule(const QString& name);
// Component reached by a path inside a module ("ADOQuery1", or "Panel1.Edit1" through
// owned components), names compared without regard to case; nullptr if none.
TComponent* findComponentPath(TModule* module, const QString& path);
// Every live module in registration order.
QList<TModule*> registeredModules();

// Sets a property typed as a pointer to a component to `value` (nullptr allowed); false
// when there is no such property or `value` is not of its type.
bool setReferenceProperty(QObject* target, const QByteArray& property, QObject* value);

// ---- pending references ----
// A reference property whose stored value names a component of another module.
struct PendingReference {
  QPointer<TComponent> component;  // the referring component
  QByteArray property;             // its property name
  QString moduleName;              // text before the first full stop
  QString path;                    // the rest
  QPointer<TModule> holder;        // module holding `component`
};

// The process-wide list, in the order entries were added.
QList<PendingReference> pendingReferences();
void addPendingReference(const PendingReference& ref);
// Retries every entry in list order: a matching module binds the property (to the
// component found, or to nothing) and drops the entry; no module but a property that
// already holds a value drops the entry; otherwise it stays.
void retryPendingReferences();
// Drops every entry held by `module`.
void dropPendingReferences(const TModule* module);

}  // namespace kit
