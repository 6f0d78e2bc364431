#pragma once
// Fields: one column of a dataset's current record, made when the dataset opens and
// destroyed when it closes. Values live in the dataset's record buffer; a field reads and
// assigns them through its dataset.

#include <QObject>
#include <QString>

#include "mdb/value.h"

namespace kit {

class TDataSet;

enum class FieldType {
  Unknown,
  String,      // 8-bit text (TStringField)
  WideString,  // Unicode text (TWideStringField)
  Memo,        // long text (TMemoField)
  Boolean,
  Word,      // unsigned 8-bit/16-bit integer
  Smallint,  // 16-bit
  Integer,   // 32-bit
  AutoInc,   // 32-bit, assigned by the database
  Float,
  Currency,
  BCD,  // fixed-point decimal, held as text
  DateTime,
  Bytes,  // fixed binary
  Blob,   // OLE object / long binary
  Guid,
};

class TField : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString FieldName READ fieldName)
  Q_PROPERTY(int Size READ size)
  Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)

 public:
  // REQUIRES: dataSet is not null; index is the column's position in the record.
  TField(TDataSet* dataSet, int index, const QString& fieldName, int size);

  TDataSet* dataSet() const { return dataSet_; }
  QString fieldName() const { return fieldName_; }
  int index() const { return index_; }  // position in the record
  virtual FieldType dataType() const = 0;
  int size() const { return size_; }  // text: declared length in characters; else 0
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool v) { readOnly_ = v; }
  bool isText() const;  // String, WideString: typed as text, limited to size()
  // Not read-only and the dataset can modify its rows.
  bool canModify() const;

  // The current record's value (the pending one in edit or insert state); null when the
  // dataset is closed or has no current record.
  const mdb::Value& value() const;
  bool isNull() const { return value().isNull(); }

  // Value as text; "" for null.
  virtual QString asString() const;
  // Assigns a value from text (Algorithms of the dataset: state check, read-only check,
  // field-change notice). Text fields cut it to size(). Throws EDatabaseError when the
  // text is not a value of this kind.
  virtual void setAsString(const QString& text);
  // Text for display and for editing (the memo kind shows its kind in brackets).
  virtual QString displayText() const { return asString(); }
  virtual QString editText() const { return asString(); }
  // Assignment from an edit control; for most kinds the same as setAsString.
  virtual void setText(const QString& text) { setAsString(text); }
  // Assigns a raw value (same checks as setAsString; no cutting).
  void setValue(const mdb::Value& v);
  void clear() { setValue(mdb::Value()); }

  // Whether a typed character can belong to a value of this kind (all for text kinds).
  virtual bool isValidChar(QChar c) const;

 protected:
  // Converts text to a value of this kind; throws EDatabaseError when it is not one.
  virtual mdb::Value parseText(const QString& text) const;

 private:
  TDataSet* dataSet_;
  int index_;
  QString fieldName_;
  int size_;
  bool readOnly_ = false;
};

class TStringField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::String; }
  void setAsString(const QString& text) override;  // cut to size()
};

class TWideStringField : public TStringField {
  Q_OBJECT
 public:
  using TStringField::TStringField;
  FieldType dataType() const override { return FieldType::WideString; }
};

class TMemoField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Memo; }
  // "(MEMO)" when the field holds a value, "(Memo)" when null.
  QString displayText() const override;
  QString editText() const override { return displayText(); }
  // Fails: "Cannot access field '%s' as type Text".
  void setText(const QString& text) override;
};

class TBooleanField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Boolean; }
  QString asString() const override;  // "True" / "False"

 protected:
  mdb::Value parseText(const QString& text) const override;
};

// Integer kinds share parsing and a range check.
class TIntegerField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Integer; }
  bool isValidChar(QChar c) const override;
  virtual qint64 minValue() const { return -2147483648LL; }
  virtual qint64 maxValue() const { return 2147483647LL; }

 protected:
  mdb::Value parseText(const QString& text) const override;
};

class TSmallintField : public TIntegerField {
  Q_OBJECT
 public:
  using TIntegerField::TIntegerField;
  FieldType dataType() const override { return FieldType::Smallint; }
  qint64 minValue() const override { return -32768; }
  qint64 maxValue() const override { return 32767; }
};

class TWordField : public TIntegerField {
  Q_OBJECT
 public:
  TWordField(TDataSet* dataSet, int index, const QString& fieldName, qint64 maxValue)
      : TIntegerField(dataSet, index, fieldName, 0), max_(maxValue) {}
  FieldType dataType() const override { return FieldType::Word; }
  qint64 minValue() const override { return 0; }
  qint64 maxValue() const override { return max_; }

 private:
  qint64 max_;
};

class TAutoIncField : public TIntegerField {
  Q_OBJECT
 public:
  using TIntegerField::TIntegerField;
  FieldType dataType() const override { return FieldType::AutoInc; }
};

class TFloatField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Float; }
  bool isValidChar(QChar c) const override;

 protected:
  mdb::Value parseText(const QString& text) const override;
};

class TCurrencyField : public TFloatField {
  Q_OBJECT
 public:
  using TFloatField::TFloatField;
  FieldType dataType() const override { return FieldType::Currency; }

 protected:
  mdb::Value parseText(const QString& text) const override;
};

class TBCDField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::BCD; }
  bool isValidChar(QChar c) const override;

 protected:
  mdb::Value parseText(const QString& text) const override;
};

class TDateTimeField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::DateTime; }

 protected:
  // Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" and "HH:MM[:SS]".
  mdb::Value parseText(const QString& text) const override;
};

class TBytesField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Bytes; }
  bool isValidChar(QChar c) const override;  // hexadecimal digits

 protected:
  mdb::Value parseText(const QString& text) const override;  // hexadecimal
};

class TBlobField : public TBytesField {
  Q_OBJECT
 public:
  using TBytesField::TBytesField;
  FieldType dataType() const override { return FieldType::Blob; }
};

class TGuidField : public TField {
  Q_OBJECT
 public:
  using TField::TField;
  FieldType dataType() const override { return FieldType::Guid; }

 protected:
  mdb::Value parseText(const QString& text) const override;  // "{xxxxxxxx-...}"
};

}  // namespace kit
