#pragma once
// A column kind and one decoded value of it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mdb {

// Column kinds, numbered as the file stores them.
enum class Kind : std::uint8_t {
  Boolean = 1,
  Byte = 2,
  Integer = 3,  // 16-bit
  Long = 4,     // 32-bit
  Currency = 5,
  Single = 6,
  Double = 7,
  DateTime = 8,
  Binary = 9,
  Text = 10,
  Ole = 11,
  Memo = 12,
  ReplicationId = 15,
  Numeric = 16,  // Jet 4 fixed-point decimal
  // ACE (Access 2007 and later) only.
  Complex = 18,           // multi-value field, attachment or memo history: read as text
  BigInt = 19,            // 64-bit
  ExtendedDateTime = 20,  // date and time to 100 ns, years 1..9999
};

// The kind's name as schema listings show it ("Text", "Long Integer", ...).
std::string_view kindName(Kind kind);

// A Single's value as the double nearest its shortest decimal form, so that 0.1f reads
// as 0.1 rather than 0.100000001490116.
double singleToDouble(float value);

// "YYYY-MM-DD hh:mm:ss", with ".fffffff" when `ticks` (of 100 ns) is not 0: the text form
// of a DateTime (Value::appendText) and of an ACE extended date.
// REQUIRES: seconds < 86400, ticks < 10'000'000
void appendDateTimeText(std::string& out, std::chrono::year_month_day date, std::int64_t seconds,
                        std::uint32_t ticks = 0);

// A civil date and time of day, as text names it and as a DateTime or an extended date
// holds it.
struct CivilTime {
  std::chrono::year_month_day date;
  std::int64_t seconds = 0;  // since midnight: below 86,400
  std::uint32_t ticks = 0;   // of 100 ns within the second: below 10,000,000
  bool operator==(const CivilTime&) const = default;
};

// The forms of a date as text: "YYYY-MM-DD", with " hh:mm", " hh:mm:ss" or
// " hh:mm:ss.fffffff" (up to seven digits) after it; or a time of day alone ("hh:mm",
// "hh:mm:ss"), on 1899-12-30. Month, day, hour, minute and second may have one digit; the
// year runs from 1 to 9999 and the day must be one of its month. nullopt for anything else.
std::optional<CivilTime> parseCivilTime(std::string_view text);

// Jet's day number of a civil time: days since 1899-12-30, the time of day as fraction.
// Before that day the whole part counts days back and the fraction still runs forward
// through the day, taken positively: 1899-12-29 06:00 is -1.25, not -0.75.
double jetDays(const CivilTime& time);
// The civil time a day number names, to the nearest second; nullopt outside the years
// 100 to 9999, which only a damaged file holds.
std::optional<CivilTime> civilTimeOf(double days);

struct Currency {
  std::int64_t units;  // value times 10,000
  bool operator==(const Currency&) const = default;
};
struct DateTime {
  double days;  // days since 1899-12-30, fraction = time of day
  bool operator==(const DateTime&) const = default;
};
// A fixed-point decimal as Jet 4 stores one: a 128-bit magnitude, a sign, and the digits
// after the point. 1.5 at scale 2 is 150 and 2: the scale is part of the value, as the
// column gives it ("1.50").
struct Decimal {
  std::array<std::uint32_t, 4> magnitude{};  // most significant word first
  std::uint8_t scale = 0;                    // digits after the point, 0..38
  bool negative = false;
  bool operator==(const Decimal&) const = default;
};
// The decimal `text` names: digits with an optional sign and point ("-12.3400", "+7"), its
// scale the digits after the point; nullopt for anything else and beyond 128 bits.
std::optional<Decimal> parseDecimal(std::string_view text);
void appendDecimalText(std::string& out, const Decimal& d);  // "-12.3400"
// `d` rounded half away from zero to `scale` digits after the point; `d` itself when it has
// no more than that.
Decimal roundedTo(const Decimal& d, std::uint8_t scale);

// An ACE extended date and time: years 1 to 9999, to 100 ns.
struct ExtendedDate {
  CivilTime time;
  bool operator==(const ExtendedDate&) const = default;
};

struct Bytes {
  std::vector<std::uint8_t> data;
  bool operator==(const Bytes&) const = default;
};

// One value. Text is UTF-8. Byte, Integer, Long and BigInt hold an integer; Single and
// Double a double; Numeric a Decimal; ExtendedDateTime an ExtendedDate; ReplicationId its
// text form ("{xxxxxxxx-...}"); Binary and Ole hold bytes. Complex holds the values of its
// field ("a.pdf; b.png": an attachment's file names, a multi-value field's values, joined
// by "; "). A writer also takes a Numeric as its text or an integer.
class Value {
 public:
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, Currency, DateTime,
                               std::string, Bytes, Decimal, ExtendedDate>;

  Value() = default;  // null
  Value(bool v) : v_(v) {}
  Value(std::int64_t v) : v_(v) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(double v) : v_(v) {}
  Value(Currency v) : v_(v) {}
  Value(DateTime v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(Decimal v) : v_(v) {}
  Value(ExtendedDate v) : v_(v) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Variant& get() const { return v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }

  // The value of column kind `kind` that `text` names, in the forms appendText writes:
  // an integer kind's decimal digits with an optional sign; a Single's or Double's finite
  // decimal number (an exponent allowed); Currency's number, rounded to four places;
  // Boolean's 1, 0, -1, true, false, yes or no in any case; a DateTime in a form of
  // parseCivilTime in the years 100 to 9999; a Numeric's digits with an optional sign and
  // point (a Decimal of the scale written); a ReplicationId's {8-4-4-4-12} hex digits; Binary's and
  // OLE's hex digit pairs. Blanks around a value that is not text are ignored. nullopt when `text`
  // is none of these, and for the kinds nothing writes (ExtendedDateTime, Complex).
  static std::optional<Value> parse(Kind kind, std::string_view text);

  // This value as a column of kind `kind` takes it, where it names one exactly: text as
  // parse() reads it; a double as Single's, Double's, or Currency's (rounded to four
  // places), a whole one below 2^53 in magnitude as an integer kind's, 1, -1 or 0 as
  // Boolean's; an integer as an integer kind's or a double's; any other value as its own
  // kind's. nullopt otherwise.
  std::optional<Value> to(Kind kind) const;

  // Plain text form: "" for null, "1"/"0" for booleans, shortest round-trip decimal for
  // doubles, "12.3400" for currency, "YYYY-MM-DD HH:MM:SS" for dates (a day number outside
  // the years 100..9999, which only a damaged file holds), a decimal's digits at its scale,
  // an extended date as a date with ".fffffff" where its fraction is not zero, lower-case
  // hex for bytes.
  std::string toText() const;
  void appendText(std::string& out) const;  // the same, appended without a temporary
  // The same for a value of a column of kind `kind`: a Single column's value as the
  // shortest decimal that reads back to the same float, not the longer double it was
  // widened to.
  void appendText(std::string& out, Kind kind) const;

  bool operator==(const Value&) const = default;

 private:
  Variant v_;
};

}  // namespace mdb
