/*
 * Renders one decoded value as plain text. Value::toText visits the variant and picks a form by
 * the alternative held; currency and dates go through the local helpers, dateText calling
 * civilFromDays for the calendar. Doubles go through std::to_chars and the currency point is a
 * literal '.', so the locale cannot change the output. kindName and singleToDouble stand apart and
 * share no state with it.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "mdb/value.h"

namespace mdb {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "Boolean";
    case Kind::Byte:
      return "Byte";
    case Kind::Integer:
      return "Integer";
    case Kind::Long:
      return "Long Integer";
    case Kind::Currency:
      return "Currency";
    case Kind::Single:
      return "Single";
    case Kind::Double:
      return "Double";
    case Kind::DateTime:
      return "DateTime";
    case Kind::Binary:
      return "Binary";
    case Kind::Text:
      return "Text";
    case Kind::Ole:
      return "OLE";
    case Kind::Memo:
      return "Memo";
    case Kind::ReplicationId:
      return "Replication ID";
    case Kind::Numeric:
      return "Numeric";
  }
  return "Unknown";
}

// Prints the float in its shortest round-trip form and parses that text as a double. `d` starts as
// the plain widened value, which stays if the parse fails.
double singleToDouble(float value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = value;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, year of era 369, day of year 306, month index 10, which is 1970-01-01.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down; `doe` then
  // stays within 0..146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
}

std::string dateText(double days) {
  // Whole days count from 1899-12-30; the fraction is the time of day, also for dates
  // before that day (-1.25 is 1899-12-29 06:00).
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return "";
  double whole = std::trunc(days);
  auto secs = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
  auto day = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day: a fraction of 0.999999 gives 86400 seconds, which must become
  // the next midnight, not 24:00:00.
  if (secs >= 86400) {
    secs -= 86400;
    ++day;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(day - 25569, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

std::string currencyText(std::int64_t units) {
  bool negative = units < 0;
  // Magnitude without overflow for the most negative value.
  std::uint64_t mag =
      negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  char buf[40];
  // The sign is printed apart from the magnitude, as -5 units has a whole part of 0 and would lose
  // it: "-0.0005".
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                static_cast<unsigned long long>(mag / 10000),
                static_cast<unsigned long long>(mag % 10000));
  return buf;
}

}  // namespace

std::string Value::toText() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double x) const {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      return std::string(buf, r.ptr);
    }
    std::string operator()(const Currency& c) const { return currencyText(c.units); }
    std::string operator()(const DateTime& t) const { return dateText(t.days); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out;
      out.reserve(b.data.size() * 2);
      for (std::uint8_t c : b.data) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return out;
    }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace mdb
