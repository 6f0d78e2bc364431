#pragma once
// Actions and the action list.
//
// An action is a command with a caption, an enabled state and a visibility that the
// controls bound to it mirror (TBitBtn). Update decides the enabled state; execute carries
// the command out. An action stored inside an action list's description belongs to it.

#include <QList>
#include <QPointer>
#include <QString>

#include "kit/component.h"

namespace kit {

class TActionList;

class TCustomAction : public TComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE setCaption)
  Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)
  Q_PROPERTY(bool Visible READ visible WRITE setVisible)
  Q_PROPERTY(QString Category READ category WRITE setCategory)  // stored; no effect
  Q_PROPERTY(bool DisableIfNoHandler READ disableIfNoHandler WRITE setDisableIfNoHandler)

 public:
  explicit TCustomAction(TComponent* owner = nullptr);
  ~TCustomAction() override;  // leaves its action list

  QString caption() const { return caption_; }
  void setCaption(const QString& c);
  bool enabled() const { return enabled_; }
  void setEnabled(bool v);  // the same value again changes nothing and tells no one
  bool visible() const { return visible_; }
  void setVisible(bool v);
  QString category() const { return category_; }
  void setCategory(const QString& c) { category_ = c; }
  bool disableIfNoHandler() const { return disableIfNoHandler_; }
  void setDisableIfNoHandler(bool v) { disableIfNoHandler_ = v; }

  TActionList* actionList() const { return list_; }
  void setActionList(TActionList* list);
  // Nested descriptions: an action stored inside an action list joins it.
  void setParentComponent(TComponent* parent) override;

  // Sets the enabled state from what the action acts on. Returns whether it found that.
  virtual bool update() { return false; }
  // Updates first and acts only if the action is then enabled. Returns whether it acted.
  // Throws what the command raises.
  virtual bool execute() { return false; }

 signals:
  void changed();  // caption, enabled state or visibility changed

 private:
  QPointer<TActionList> list_;
  QString caption_;
  QString category_;
  bool enabled_ = true;
  bool visible_ = true;
  bool disableIfNoHandler_ = true;
};

// A non-visual list of actions, in the order they joined.
class TActionList : public TComponent {
  Q_OBJECT

 public:
  explicit TActionList(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TActionList() override;  // its actions leave it (they belong to the module)

  const QList<TCustomAction*>& actions() const { return actions_; }
  int actionCount() const { return static_cast<int>(actions_.size()); }

 private:
  friend class TCustomAction;
  QList<TCustomAction*> actions_;
};

}  // namespace kit
