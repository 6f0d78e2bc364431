/*
 * Declares a form whose component pointers can be read and set by name through Qt's meta-object
 * system, while description() supplies the JSON text that defines the form. The pointers start
 * null and the constructor only passes its owner on, so creating the components and filling the
 * pointers is left to the base class.
 */
#pragma once
// The exam window Form1: heading, question and answer fields with their letters, the
// data source bound to dm2.ADOQuery1, the answer group with its four options, and the Prior
// and Next buttons with their actions. Declarations only; everything it does follows from
// Unit1.json.

#include "kit/action.h"
#include "kit/bitbtn.h"
#include "kit/datasource.h"
#include "kit/dbactions.h"
#include "kit/dbedit.h"
#include "kit/form.h"
#include "kit/groupbox.h"
#include "kit/label.h"
#include "kit/radiobutton.h"

// The property names are strings at run time: renaming a field means changing its Q_PROPERTY line,
// and the name wherever the JSON uses it. MEMBER without a NOTIFY signal makes a write a plain
// pointer assignment that announces nothing.
class TForm1 : public kit::TForm {
  Q_OBJECT
  Q_PROPERTY(kit::TLabel* Label1 MEMBER Label1)
  Q_PROPERTY(kit::TLabel* Label2 MEMBER Label2)
  Q_PROPERTY(kit::TActionList* ActionList1 MEMBER ActionList1)
  Q_PROPERTY(kit::TDataSetPrior* DataSetPrior1 MEMBER DataSetPrior1)
  Q_PROPERTY(kit::TDataSetNext* DataSetNext1 MEMBER DataSetNext1)
  Q_PROPERTY(kit::TBitBtn* BitBtn1 MEMBER BitBtn1)
  Q_PROPERTY(kit::TBitBtn* BitBtn2 MEMBER BitBtn2)
  Q_PROPERTY(kit::TDataSource* DataSource1 MEMBER DataSource1)
  Q_PROPERTY(kit::TDBEdit* DBEdit1 MEMBER DBEdit1)
  Q_PROPERTY(kit::TDBEdit* DBEdit2 MEMBER DBEdit2)
  Q_PROPERTY(kit::TDBEdit* DBEdit3 MEMBER DBEdit3)
  Q_PROPERTY(kit::TDBEdit* DBEdit4 MEMBER DBEdit4)
  Q_PROPERTY(kit::TDBEdit* DBEdit5 MEMBER DBEdit5)
  Q_PROPERTY(kit::TLabel* Label3 MEMBER Label3)
  Q_PROPERTY(kit::TLabel* Label4 MEMBER Label4)
  Q_PROPERTY(kit::TLabel* Label5 MEMBER Label5)
  Q_PROPERTY(kit::TLabel* Label6 MEMBER Label6)
  Q_PROPERTY(kit::TGroupBox* GroupBox1 MEMBER GroupBox1)
  Q_PROPERTY(kit::TRadioButton* RadioButton1 MEMBER RadioButton1)
  Q_PROPERTY(kit::TRadioButton* RadioButton2 MEMBER RadioButton2)
  Q_PROPERTY(kit::TRadioButton* RadioButton3 MEMBER RadioButton3)
  Q_PROPERTY(kit::TRadioButton* RadioButton4 MEMBER RadioButton4)

 public:
  // While the base constructor runs, a virtual call to description() does not reach this class,
  // and the null initializers below run after it. Components must therefore be loaded once
  // construction is complete, or their pointers would be reset.
  explicit TForm1(kit::TComponent* owner);
  // Throws kit::EReadError if the resource is needed but cannot be opened.
  QByteArray description() const override;  // the stored Unit1.json

  kit::TLabel* Label1 = nullptr;
  kit::TLabel* Label2 = nullptr;
  kit::TActionList* ActionList1 = nullptr;
  kit::TDataSetPrior* DataSetPrior1 = nullptr;
  kit::TDataSetNext* DataSetNext1 = nullptr;
  kit::TBitBtn* BitBtn1 = nullptr;
  kit::TBitBtn* BitBtn2 = nullptr;
  kit::TDataSource* DataSource1 = nullptr;
  kit::TDBEdit* DBEdit1 = nullptr;
  kit::TDBEdit* DBEdit2 = nullptr;
  kit::TDBEdit* DBEdit3 = nullptr;
  kit::TDBEdit* DBEdit4 = nullptr;
  kit::TDBEdit* DBEdit5 = nullptr;
  kit::TLabel* Label3 = nullptr;
  kit::TLabel* Label4 = nullptr;
  kit::TLabel* Label5 = nullptr;
  kit::TLabel* Label6 = nullptr;
  kit::TGroupBox* GroupBox1 = nullptr;
  kit::TRadioButton* RadioButton1 = nullptr;
  kit::TRadioButton* RadioButton2 = nullptr;
  kit::TRadioButton* RadioButton3 = nullptr;
  kit::TRadioButton* RadioButton4 = nullptr;
};

// Starts null, and the constructor here does not assign it.
extern TForm1* Form1;
