#pragma once
// TComponent: a named object with an owner and the components it owns.
//
// Ownership: a component's owner is also its QObject parent. The owner keeps the
// components it owns in creation order and, when destroyed, destroys them last made
// first (before QObject's own child deletion runs). A component may belong to a visual
// or logical parent other than its owner (setParentComponent, for nested descriptions).

#include <QList>
#include <QObject>
#include <QString>

namespace kit {

class TComponent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Name READ name WRITE setName)
  // Place on the design surface of non-visual components; no effect at run time.
  // Visual controls declare Left/Top of their own, which take precedence.
  Q_PROPERTY(int Left READ designLeft WRITE setDesignLeft)
  Q_PROPERTY(int Top READ designTop WRITE setDesignTop)

 public:
  enum class Operation { Insert, Remove };

  explicit TComponent(TComponent* owner = nullptr);
  // Tells free-notification partners, then destroys owned components last made first.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  QString name() const { return objectName(); }
  // Throws EComponentError when the owner already holds another component of that name
  // (compared without regard to case) or the name is not an identifier.
  void setName(const QString& name);

  TComponent* owner() const { return owner_; }
  const QList<TComponent*>& components() const { return components_; }  // creation order
  int componentCount() const { return static_cast<int>(components_.size()); }
  // Owned component of that name, compared without regard to case; nullptr if none.
  TComponent* findComponent(const QString& name) const;

  // Nested descriptions: the loader calls this with the enclosing component (a control's
  // container); the default ignores it.
  virtual void setParentComponent(TComponent* parent);

  // After-load step, run once the whole module has been read and its references bound.
  // Overrides call the base first (it clears the loading flag).
  virtual void loaded();
  bool isLoading() const { return loading_; }  // between creation by the loader and loaded()
  void setLoading(bool on) { loading_ = on; }  // for the loader
  bool isDestroying() const { return destroying_; }

  // Asks to be told (notification(other, Remove)) when `other` is destroyed, and vice versa.
  void freeNotification(TComponent* other);
  void removeFreeNotification(TComponent* other);

  int designLeft() const { return designLeft_; }
  void setDesignLeft(int v) { designLeft_ = v; }
  int designTop() const { return designTop_; }
  void setDesignTop(int v) { designTop_ = v; }

 protected:
  // Called while `component` is being destroyed (its derived parts already gone: compare
  // the pointer, do not use it).
  virtual void notification(TComponent* component, Operation operation);
  // Derived destructors that must act before owned components go call this first.
  void destroying() { destroying_ = true; }

 private:
  void insertComponent(TComponent* c);
  void removeComponent(TComponent* c);

  TComponent* owner_ = nullptr;
  QList<TComponent*> components_;    // owned, creation order
  QList<TComponent*> freeNotifies_;  // partners to tell on destruction
  bool loading_ = false;
  bool destroying_ = false;
  int designLeft_ = 0;
  int designTop_ = 0;
};

// Class name without "namespace::" ("kit::TADOQuery" -> "TADOQuery").
QString className(const QMetaObject* meta);
QString className(const QObject* object);

}  // namespace kit
