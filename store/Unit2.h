#pragma once
// The data module dm2: the connection to chose.mdb, the table 123 and the question set
// ADOQuery1. Declarations only; everything it does follows from Unit2.json.

#include "kit/ado.h"
#include "kit/module.h"

class Tdm2 : public kit::TDataModule {
  Q_OBJECT
  Q_PROPERTY(kit::TADOConnection* ADOConnection1 MEMBER ADOConnection1)
  Q_PROPERTY(kit::TADOTable* ADOTable1 MEMBER ADOTable1)
  Q_PROPERTY(kit::TADOQuery* ADOQuery1 MEMBER ADOQuery1)

 public:
  explicit Tdm2(kit::TComponent* owner);
  QByteArray description() const override;  // the stored Unit2.json

  kit::TADOConnection* ADOConnection1 = nullptr;
  kit::TADOTable* ADOTable1 = nullptr;
  kit::TADOQuery* ADOQuery1 = nullptr;
};

extern Tdm2* dm2;
