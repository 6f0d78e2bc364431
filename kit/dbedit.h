#pragma once
// TDBEdit: a single-line edit box bound to one field of a data source's dataset.
//
// It shows the field of the current record and asks the data source to edit before a
// key or command that changes text takes effect; it is writable only while the dataset
// is in edit or insert state and the field can be modified. Its unsaved text is stored
// into the field when the focus leaves it for another control of the window and on the
// dataset's update-record request; leaving never posts. Esc reloads the field's text.
// Failures go to the application's report hook; a failed store on leaving keeps the
// focus in the edit with its whole text selected.

#include <QPointer>
#include <QString>

#include "kit/control.h"
#include "kit/datasource.h"
#include "kit/field.h"

class QLineEdit;

namespace kit {

class DBLineEdit;

class TDBEdit : public TControl, public DataAwareControl {
  Q_OBJECT
  Q_PROPERTY(kit::TDataSource* DataSource READ dataSource WRITE setDataSource)
  Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
  Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)

 public:
  explicit TDBEdit(TComponent* owner = nullptr);
  ~TDBEdit() override;

  TDataSource* dataSource() const { return link_.dataSource(); }
  void setDataSource(TDataSource* ds);
  QString dataField() const { return dataField_; }
  void setDataField(const QString& name);
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool v);

  QLineEdit* lineEdit() const;               // nullptr once the window is gone
  TField* field() const { return field_; }   // bound field; nullptr while unbound
  bool unsaved() const { return unsaved_; }  // text changed since it was loaded or stored
  // Bound, the field not read-only, the dataset's rows modifiable, not ReadOnly.
  bool canModify() const;
  bool writable() const;  // the text can be changed now

  // Whether edits become writable as soon as they take the focus, so that an input
  // method can compose into them; the first committed character still requests the
  // edit. On by default where an input method is configured (QT_IM_MODULE, XMODIFIERS).
  static bool inputMethodMode();
  static void setInputMethodMode(bool on);

  TDataSource* boundDataSource() const override { return dataSource(); }
  bool wantsChars() const override { return true; }
  void loaded() override;

 protected:
  void notification(TComponent* component, Operation operation) override;
  void fontChanged() override;
  QRect adjustBounds(const QRect& r) const override;

 private:
  friend class DBLineEdit;
  friend class DBEditAccessible;
  class Link : public TDataLink {
   public:
    explicit Link(TDBEdit& edit) : edit_(edit) {}

   protected:
    void activeChanged() override { edit_.bindField(); }
    void editingChanged() override { edit_.updateWritable(); }
    void recordChanged(TField* field) override { edit_.recordChanged(field); }
    void updateData() override { edit_.store(); }

   private:
    TDBEdit& edit_;
  };

  void bindField();
  void recordChanged(TField* field);
  void updateWritable();
  void updateMaxLength();
  // Loads the field's text (edit text while focused and modifiable, else display text).
  void load();
  // Stores unsaved text into the field; throws what the field raises.
  void store();
  // Asks the data source to edit; a failure is reported and false returned.
  bool requestEdit();
  // Stores before the focus goes elsewhere; on failure selects all, reports, false.
  bool tryLeave();

  Link link_;
  QPointer<TField> field_;
  QString dataField_;
  bool readOnly_ = false;
  bool unsaved_ = false;
  bool storing_ = false;
};

}  // namespace kit
