/*
 * Builds a module's components from its JSON description, using factories looked up by class name
 * in one process-wide table. A Reader walks the tree once, creating components and setting
 * properties through Qt's meta-object system, while properties that point to components are only
 * queued. loadModule then binds the queue, retries the references between modules and runs the
 * after-load steps. Errors up to the binding leave as EReadError, so after-load steps run just for
 * a module read in full.
 */
#include "kit/loader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QPointer>

#include "kit/application.h"
#include "kit/errors.h"
#include "kit/module.h"
#include "kit/words.h"

namespace kit {
namespace {

// Class names compare without regard to case; keys are lower case.
QHash<QString, ComponentFactory>& classes() {
  // Built on first use, so classes can be registered from the static initialisers of other source
  // files whatever order those run in.
  static QHash<QString, ComponentFactory> map;
  return map;
}

bool isObjectPointer(const QMetaProperty& p) {
  return (p.metaType().flags() & QMetaType::PointerToQObject) != 0;
}

// A reference to a component, bound when the module's description has been read.
struct Reference {
  QPointer<TComponent> component;
  QByteArray property;
  QString target;
};

// Serves one module and one description. read() comes first, since bindOwnReferences() can find a
// component only once the whole tree exists: a reference may name one that is stored later in the
// list.
class Reader {
 public:
  explicit Reader(TModule* module) : module_(module) {}

  void read(const QByteArray& description) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(description, &err);
    if (doc.isNull() || !doc.isObject())
      throw EReadError(qtr_("Cannot read the description of a %1: %2")
                           .arg(className(module_), err.errorString()));
    const QJsonObject root = doc.object();
    module_->setLoading(true);
    if (root.contains(QLatin1String("name")))
      module_->setName(root.value(QLatin1String("name")).toString());
    readProperties(module_, root.value(QLatin1String("properties")));
    for (const QJsonValue v : root.value(QLatin1String("components")).toArray())
      readComponent(v, nullptr);
  }

  void bindOwnReferences() {
    for (const Reference& r : refs_) {
      if (!r.component) continue;
      TComponent* found = r.target.isEmpty() ? nullptr : module_->findComponent(r.target);
      // The whole text is tried as a component's name first, so only a dotted name that failed is
      // split: "DataModule1.ADOQuery1" has its full stop at index 11, giving module "DataModule1"
      // and path "ADOQuery1". A failed name without a full stop goes on and binds nullptr.
      if (!found && r.target.contains(QLatin1Char('.'))) {
        const auto dot = r.target.indexOf(QLatin1Char('.'));
        addPendingReference(PendingReference{r.component, r.property, r.target.left(dot),
                                             r.target.mid(dot + 1), module_});
        continue;
      }
      if (!setReferenceProperty(r.component, r.property, found))
        fail(r.component, QString::fromLatin1(r.property), qtr_("Invalid property value"));
    }
  }

  const QList<QPointer<TComponent>>& finished() const { return finished_; }

 private:
  [[noreturn]] void fail(const QObject* target, const QString& property, const QString& why) const {
    QString where = target->objectName();
    if (where.isEmpty()) where = className(target);
    throw EReadError(qtr_("Error reading %1.%2: %3").arg(where, property, why));
  }

  void write(QObject* target, const QByteArray& property, const QVariant& value) {
    const QMetaObject* meta = target->metaObject();
    const int index = meta->indexOfProperty(property.constData());
    if (index < 0 || !meta->property(index).write(target, value))
      fail(target, QString::fromLatin1(property), qtr_("Invalid property value"));
  }

  // Nested components are owned by the module too; the enclosing one becomes only their parent.
  // The loading flag goes up before name and properties, so setters already see it, and appending
  // after the recursion puts children ahead of their container in finished_.
  void readComponent(const QJsonValue& v, TComponent* parent) {
    const QJsonObject o = v.toObject();
    const QString cls = o.value(QLatin1String("class")).toString();
    const QString name = o.value(QLatin1String("name")).toString();
    const auto it = classes().constFind(cls.toLower());
    if (it == classes().constEnd()) throw EReadError(qtr_("Class %1 not found").arg(cls));
    TComponent* c = (*it)(module_);
    c->setLoading(true);
    if (parent) c->setParentComponent(parent);
    c->setName(name);
    bindModuleField(c);
    readProperties(c, o.value(QLatin1String("properties")));
    for (const QJsonValue child : o.value(QLatin1String("components")).toArray())
      readComponent(child, c);
    finished_.append(c);
  }

  // A module property named like the component and typed to hold it refers to it.
  void bindModuleField(TComponent* c) {
    if (c->objectName().isEmpty()) return;
    const QMetaObject* meta = module_->metaObject();
    const int index = meta->indexOfProperty(c->objectName().toLatin1().constData());
    if (index < 0) return;
    const QMetaProperty p = meta->property(index);
    // A property of another pointer type makes the call return false, which is ignored: the field
    // just stays as it was.
    if (isObjectPointer(p) && p.isWritable()) setReferenceProperty(module_, p.name(), c);
  }

  void readProperties(QObject* target, const QJsonValue& list) {
    if (list.isUndefined() || list.isNull()) return;
    if (!list.isArray())
      fail(target, QStringLiteral("properties"), qtr_("not a list of [name, value]"));
    for (const QJsonValue pair : list.toArray()) {
      const QJsonArray a = pair.toArray();
      if (a.size() != 2 || !a[0].isString())
        fail(target, QStringLiteral("properties"), qtr_("not a [name, value] pair"));
      setProperty(target, a[0].toString(), a[1]);
    }
  }

  void setProperty(QObject* target, const QString& name, const QJsonValue& value) {
    const auto dot = name.indexOf(QLatin1Char('.'));
    // For "Font.Height" this takes the object held in "Font" and calls itself on it with "Height",
    // so deeper paths work as well.
    if (dot > 0) {  // "Font.Height": a property of a held sub-object
      const QVariant held = target->property(name.left(dot).toLatin1().constData());
      // constData() gives the address of the stored pointer, hence the extra dereference; the type
      // flag is tested first because other content must not be read as a pointer. An unknown
      // property ends as null too.
      QObject* sub = (held.metaType().flags() & QMetaType::PointerToQObject)
                         ? *static_cast<QObject* const*>(held.constData())
                         : nullptr;
      if (!sub) fail(target, name, qtr_("Property %1 does not exist").arg(name));
      setProperty(sub, name.mid(dot + 1), value);
      return;
    }
    const QByteArray key = name.toLatin1();
    const QMetaObject* meta = target->metaObject();
    const int index = meta->indexOfProperty(key.constData());
    if (index < 0) fail(target, name, qtr_("Property %1 does not exist").arg(name));
    const QMetaProperty p = meta->property(index);
    if (!p.isWritable()) fail(target, name, qtr_("Property is read-only"));

    if (isObjectPointer(p)) {
      auto* comp = qobject_cast<TComponent*>(target);
      if (!comp || !(value.isString() || value.isNull()))
        fail(target, name, qtr_("Invalid property value"));
      refs_.append(Reference{comp, key, value.toString()});
      return;
    }
    if (p.isEnumType()) {
      const QMetaEnum e = p.enumerator();
      int v = 0;
      bool ok = false;
      if (value.isString()) {
        v = e.keyToValue(value.toString().toLatin1().constData(), &ok);
      } else if (value.isArray() && e.isFlag()) {
        QStringList keys;
        for (const QJsonValue k : value.toArray()) keys << k.toString();
        // Keys are joined the way keysToValue() expects, "a|b" for two of them. An empty list
        // means no flags set, which is valid, so 0 is accepted without asking the enumerator.
        v = keys.isEmpty() ? 0 : e.keysToValue(keys.join(QLatin1Char('|')).toLatin1(), &ok);
        ok = ok || keys.isEmpty();
      } else if (value.isDouble()) {
        v = value.toInt();
        ok = true;
      }
      if (!ok) fail(target, name, qtr_("Invalid property value"));
      QVariant var(v);
      // A failed convert() clears the variant, so the plain number is put back and write()
      // decides.
      if (!var.convert(p.metaType())) var = QVariant(v);
      write(target, key, var);
      return;
    }
    if (p.metaType() == QMetaType::fromType<QStringList>()) {
      QStringList lines;
      if (value.isArray()) {
        for (const QJsonValue s : value.toArray()) {
          if (!s.isString()) fail(target, name, qtr_("Invalid property value"));
          lines << s.toString();
        }
      } else if (value.isString()) {
        lines << value.toString();
      } else if (!value.isNull()) {
        fail(target, name, qtr_("Invalid property value"));
      }
      write(target, key, QVariant(lines));
      return;
    }
    if (value.isArray() || value.isObject()) fail(target, name, qtr_("Invalid property value"));
    write(target, key, value.toVariant());
  }

  TModule* module_;
  QList<Reference> refs_;
  QList<QPointer<TComponent>> finished_;  // order in which reading finished
};

void runAfterLoad(TComponent* c) {
  // The flag drops first, so loaded() runs on a component that counts as fully read. Whatever it
  // throws stops here, and the steps of the remaining components still run.
  c->setLoading(false);
  try {
    c->loaded();
  } catch (...) {
    reportException(std::current_exception());
  }
}

}  // namespace

void registerComponentClass(const QString& name, ComponentFactory factory) {
  classes().insert(name.toLower(), std::move(factory));
}

void registerComponentClassIfAbsent(const QString& name, ComponentFactory factory) {
  const QString key = name.toLower();
  if (!classes().contains(key)) classes().insert(key, std::move(factory));
}

void loadModule(TModule* module, const QByteArray& description) {
  Reader reader(module);
  reader.read(description);
  reader.bindOwnReferences();
  // Runs before the after-load steps, so that loaded() finds references between modules bound
  // where the other module exists.
  retryPendingReferences();
  runAfterLoad(module);
  // The pointers are guarded because an earlier after-load step may have destroyed a later
  // component.
  for (const QPointer<TComponent>& c : reader.finished())
    if (c) runAfterLoad(c);
}

}  // namespace kit
