/*
 * Maintains two kinds of ties between components: the owner's list of what it owns, and a mutual
 * list of partners to be told of a destruction. Construction enters a component in its owner's
 * list. Destruction undoes the ties in order: partners first, then owned components, then the
 * entry at the owner.
 */
#include "kit/component.h"

#include <QRegularExpression>

#include "kit/errors.h"
#include "kit/words.h"

namespace kit {

TComponent::TComponent(TComponent* owner) : QObject(owner), owner_(owner) {
  if (owner_) owner_->insertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Partners compare the pointer only; our derived parts are already gone.
  const QList<TComponent*> partners = freeNotifies_;
  freeNotifies_.clear();
  for (TComponent* p : partners) {
    // The back link goes before the partner is told, so a partner destroyed later does not call
    // into this dead object.
    p->freeNotifies_.removeAll(this);
    p->notification(this, Operation::Remove);
  }
  // Last made first. Each child removes itself from components_ as it goes.
  while (!components_.isEmpty()) delete components_.last();
  // Also what ends the loop above: a child's destructor shortens its owner's list here, so last()
  // is a different component each time round.
  if (owner_) owner_->removeComponent(this);
}

void TComponent::insertComponent(TComponent* c) {
  components_.append(c);
}

void TComponent::removeComponent(TComponent* c) {
  components_.removeAll(c);
  c->owner_ = nullptr;
}

void TComponent::setName(const QString& name) {
  if (name == objectName()) return;
  static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!name.isEmpty() && !ident.match(name).hasMatch())
    throw EComponentError(qtr_("'%1' is not a valid component name").arg(name));
  if (owner_ && !name.isEmpty()) {
    TComponent* other = owner_->findComponent(name);
    // The search ignores case, so renaming "Query1" to "query1" finds this very component, which
    // is no clash.
    if (other && other != this)
      throw EComponentError(qtr_("A component named %1 already exists").arg(name));
  }
  setObjectName(name);
}

TComponent* TComponent::findComponent(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  for (TComponent* c : components_)
    if (c->objectName().compare(name, Qt::CaseInsensitive) == 0) return c;
  return nullptr;
}

void TComponent::setParentComponent(TComponent*) {}

void TComponent::loaded() {
  loading_ = false;
}

void TComponent::freeNotification(TComponent* other) {
  if (!other || other == this) return;
  // Both sides are checked, so a repeated request leaves one entry each and one notice.
  if (!freeNotifies_.contains(other)) freeNotifies_.append(other);
  if (!other->freeNotifies_.contains(this)) other->freeNotifies_.append(this);
}

void TComponent::removeFreeNotification(TComponent* other) {
  if (!other) return;
  freeNotifies_.removeAll(other);
  other->freeNotifies_.removeAll(this);
}

void TComponent::notification(TComponent*, Operation) {}

QString className(const QObject* object) {
  return object ? className(object->metaObject()) : QString();
}

QString className(const QMetaObject* meta) {
  QString n = QString::fromLatin1(meta->className());
  const auto cut = n.lastIndexOf(QLatin1String("::"));
  return cut < 0 ? n : n.mid(cut + 2);
}

}  // namespace kit
