/*
 * Keeps the process-wide lists of live modules and of unresolved references between them, and sets
 * pointer properties by name through Qt's meta-objects. A module registers in its constructor, so
 * it can be found before its components are read. A reference to another module waits in the
 * pending list until a retry finds that module, finds the property already set, or finds the
 * referring component or its holder gone.
 */
#include "kit/module.h"

#include <QMetaProperty>

#include "kit/loader.h"

namespace kit {
namespace {

// Process-wide state; everything runs on the GUI thread.
QList<TModule*>& registry() {
  static QList<TModule*> modules;
  return modules;
}

QList<PendingReference>& pending() {
  static QList<PendingReference> list;
  return list;
}

bool referenceHeld(TComponent* component, const QByteArray& property) {
  const QVariant v = component->property(property.constData());
  if (!v.isValid()) return false;
  if (v.metaType().flags() & QMetaType::PointerToQObject)
    return *static_cast<QObject* const*>(v.constData()) != nullptr;
  return false;
}

}  // namespace

bool setReferenceProperty(QObject* target, const QByteArray& property, QObject* value) {
  const QMetaObject* meta = target->metaObject();
  const int index = meta->indexOfProperty(property.constData());
  if (index < 0) return false;
  const QMetaProperty p = meta->property(index);
  if (!(p.metaType().flags() & QMetaType::PointerToQObject)) return false;
  // The value may be of a class derived from the property's; null skips this check.
  if (value && !value->metaObject()->inherits(p.metaType().metaObject())) return false;
  // A null of the property's own pointer type: QObject* null does not convert.
  QVariant v(p.metaType(), value ? static_cast<const void*>(&value) : nullptr);
  return p.write(target, v);
}

TModule::TModule(TComponent* owner, Kind kind) : TComponent(owner), kind_(kind) {
  registry().append(this);
}

TModule::~TModule() {
  destroying();
  // Has to happen here: once the QObject base is destroyed, the entries' holder pointers are null
  // and no longer match this module.
  dropPendingReferences(this);
  registry().removeAll(this);
}

void TModule::readDescription() {
  loadModule(this, description());
}

TModule* findModule(const QString& name) {
  if (name.isEmpty()) return nullptr;
  for (const bool windows : {true, false})
    for (TModule* m : registry())
      if (m->isWindowModule() == windows && !m->isDestroying() &&
          m->objectName().compare(name, Qt::CaseInsensitive) == 0)
        return m;
  return nullptr;
}

TComponent* findComponentPath(TModule* module, const QString& path) {
  TComponent* at = module;
  for (const QString& part : path.split(QLatin1Char('.'))) {
    if (!at) return nullptr;
    at = at->findComponent(part);
  }
  return at == module ? nullptr : at;
}

QList<TModule*> registeredModules() {
  return registry();
}

QList<PendingReference> pendingReferences() {
  return pending();
}

void addPendingReference(const PendingReference& ref) {
  pending().append(ref);
}

void retryPendingReferences() {
  QList<PendingReference>& list = pending();
  // Binding may run setters with side effects; walk by index over a list that may change.
  for (qsizetype i = 0; i < list.size();) {
    // A copy, because the entry is removed before it is used and a setter may change the list.
    const PendingReference ref = list[i];
    if (!ref.component || !ref.holder) {
      list.removeAt(i);
      continue;
    }
    if (TModule* m = findModule(ref.moduleName)) {
      // Removed before binding, while i still points at this entry. With entries A and B and i at
      // 0, removing A moves B to 0, so i is not advanced.
      list.removeAt(i);
      setReferenceProperty(ref.component, ref.property, findComponentPath(m, ref.path));
      continue;
    }
    if (referenceHeld(ref.component, ref.property)) {
      list.removeAt(i);
      continue;
    }
    ++i;
  }
}

void dropPendingReferences(const TModule* module) {
  pending().removeIf([module](const PendingReference& r) { return r.holder == module; });
}

}  // namespace kit
