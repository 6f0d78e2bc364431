/*
 * Turns text into typed column values and back, with one field class per kind of column. Fields
 * hold no data: reads fetch the value from the dataset by column index, and writes hand it the
 * field and the new value. An assignment from text runs through setAsString, the virtual parseText
 * of the concrete class, then setValue, so a text that fails to parse throws before the dataset is
 * touched. The non-text parsers trim first and turn blank text into a null value. isValidChar only
 * screens single characters; parseText decides on the whole text.
 */
#include "kit/field.h"

#include <cmath>
#include <optional>

#include <QLocale>

#include "kit/dataset.h"
#include "kit/errors.h"
#include "kit/words.h"

namespace kit {
namespace {

// The fraction of the quotient is dropped, so a magnitude below this limit still fits int64 once
// multiplied by 10,000.
constexpr double kMaxCurrency = 922337203685477.0;  // int64 / 10,000

QString quoted(const QString& s) {
  return QStringLiteral("'%1'").arg(s);
}

}  // namespace

// The dataset is also the QObject parent, so it deletes any field still alive when it is
// destroyed.
TField::TField(TDataSet* dataSet, int index, const QString& fieldName, int size)
    : QObject(dataSet), dataSet_(dataSet), index_(index), fieldName_(fieldName), size_(size) {
  setObjectName(fieldName);
}

bool TField::isText() const {
  return dataType() == FieldType::String || dataType() == FieldType::WideString;
}

bool TField::canModify() const {
  return !readOnly_ && dataSet_->canModify();
}

const mdb::Value& TField::value() const {
  return dataSet_->fieldValue(index_);
}

QString TField::asString() const {
  const mdb::Value& v = value();
  if (const auto* s = v.as<std::string>()) return QString::fromUtf8(*s);
  return QString::fromUtf8(v.toText());
}

void TField::setAsString(const QString& text) {
  setValue(parseText(text));
}

void TField::setValue(const mdb::Value& v) {
  // Every assignment made through this class, setAsString and clear() included, ends in this call.
  dataSet_->setFieldValue(this, v);
}

bool TField::isValidChar(QChar) const {
  return true;
}

// The text kinds keep this version, so an empty text stays an empty text value here instead of
// becoming null.
mdb::Value TField::parseText(const QString& text) const {
  return mdb::Value(text.toStdString());
}

// ---- text ----

void TStringField::setAsString(const QString& text) {
  QString cut = text;
  if (size() > 0 && cut.size() > size()) {
    qsizetype n = size();
    // Size counts UTF-16 units. With size 5 and a surrogate pair at units 4 and 5, the cut falls
    // after unit 3 and the text ends up 4 units long.
    if (cut[n - 1].isHighSurrogate()) --n;  // never split a character
    cut.truncate(n);
  }
  TField::setAsString(cut);
}

QString TMemoField::displayText() const {
  return isNull() ? QStringLiteral("(Memo)") : QStringLiteral("(MEMO)");
}

void TMemoField::setText(const QString&) {
  // Only the edit-control path is closed; setAsString and setValue still assign to a memo.
  throw EDatabaseError(QStringLiteral("Cannot access field '%1' as type %2")
                           .arg(fieldName(), QStringLiteral("Text")));
}

// ---- boolean ----

QString TBooleanField::asString() const {
  const mdb::Value& v = value();
  if (const auto* b = v.as<bool>()) return *b ? QStringLiteral("True") : QStringLiteral("False");
  // Null, or a value not held as bool, takes the general text form.
  return TField::asString();
}

mdb::Value TBooleanField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  if (auto v = mdb::Value::parse(mdb::Kind::Boolean, t.toStdString())) return std::move(*v);
  throw EDatabaseError(
      qtr_("%1 is not a valid boolean value for field '%2'").arg(quoted(text), fieldName()));
}

// ---- integers ----

bool TIntegerField::isValidChar(QChar c) const {
  return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
}

mdb::Value TIntegerField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  const std::optional<mdb::Value> parsed = mdb::Value::parse(mdb::Kind::Long, t.toStdString());
  if (!parsed) throw EDatabaseError(qtr_("%1 is not a valid integer value").arg(quoted(text)));
  const std::int64_t v = *parsed->as<std::int64_t>();
  // The bounds are virtual, so one parser serves all integer kinds: 40000 lies within the 32-bit
  // range but above the 32767 of TSmallintField, and is refused with both limits in the message.
  if (v < minValue() || v > maxValue())
    throw EDatabaseError(
        qtr_("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
            .arg(QString::number(v), fieldName(), QString::number(minValue()),
                 QString::number(maxValue())));
  return mdb::Value(static_cast<std::int64_t>(v));
}

// ---- floating point ----

bool TFloatField::isValidChar(QChar c) const {
  return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
         c == QLatin1Char('e') || c == QLatin1Char('E') || c == QLocale().decimalPoint().front();
}

namespace {
// The engine's form of a number first, then the forms Qt reads, the user's locale's last.
bool parseDouble(const QString& t, double* out) {
  // The order matters: the user's locale is asked only after the other two readings fail. With a
  // decimal comma, 1234,56 is refused by the C locale and then read as 1234.56.
  if (const auto v = mdb::Value::parse(mdb::Kind::Double, t.toStdString())) {
    *out = *v->as<double>();
    return true;
  }
  bool ok = false;
  *out = QLocale::c().toDouble(t, &ok);
  if (!ok) *out = QLocale().toDouble(t, &ok);
  // Qt reads "inf" and "nan" successfully, so the finite test is needed to reject them.
  return ok && std::isfinite(*out);
}
}  // namespace

namespace {
// The text as a finite double, or the failure a user sees for a text that is none.
double parseDoubleText(const QString& text, const QString& trimmed) {
  double d = 0;
  // Parsing uses the trimmed text, while the message quotes it as typed.
  if (!parseDouble(trimmed, &d))
    throw EDatabaseError(qtr_("%1 is not a valid floating point value").arg(quoted(text)));
  return d;
}
}  // namespace

mdb::Value TFloatField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  return mdb::Value(parseDoubleText(text, t));
}

mdb::Value TCurrencyField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  const double d = parseDoubleText(text, t);
  // This must precede the conversion below, whose result is dereferenced untested.
  // 922337203685476.5 passes; 922337203685477 is refused.
  if (std::fabs(d) >= kMaxCurrency)
    throw EDatabaseError(qtr_("%1 is not a valid value for field '%2'").arg(t, fieldName()));
  return *mdb::Value(d).to(mdb::Kind::Currency);
}

bool TBCDField::isValidChar(QChar c) const {
  return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

mdb::Value TBCDField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  // No double is made on the way, unlike in the float and currency parsers.
  if (auto v = mdb::Value::parse(mdb::Kind::Numeric, t.toStdString())) return std::move(*v);
  throw EDatabaseError(qtr_("%1 is not a valid floating point value").arg(quoted(text)));
}

// ---- date and time ----

mdb::Value TDateTimeField::parseText(const QString& text) const {
  // This kind does not narrow isValidChar, so a wrong character is first caught here.
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  // The engine's day numbers: before 1899-12-30 the fraction counts forward from the day.
  if (auto v = mdb::Value::parse(mdb::Kind::DateTime, t.toStdString())) return std::move(*v);
  throw EDatabaseError(qtr_("%1 is not a valid date and time").arg(quoted(text)));
}

// ---- binary ----

bool TBytesField::isValidChar(QChar c) const {
  return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
}

// TBlobField inherits this parser and the character filter, so both binary kinds take the same
// text.
mdb::Value TBytesField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  if (auto v = mdb::Value::parse(mdb::Kind::Binary, t.toStdString())) return std::move(*v);
  throw EDatabaseError(qtr_("%1 is not a valid binary value").arg(quoted(text)));
}

mdb::Value TGuidField::parseText(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  if (auto v = mdb::Value::parse(mdb::Kind::ReplicationId, t.toStdString())) return std::move(*v);
  throw EDatabaseError(qtr_("%1 is not a valid GUID").arg(quoted(text)));
}

}  // namespace kit
