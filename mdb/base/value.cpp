/*
 * Turns values into text. Value::appendText() picks a form by the type the value holds and adds it
 * to the end of the caller's string; the helpers append in the same way, and toText() wraps this
 * for callers that want a new string. Numbers go through std::to_chars, so the text does not
 * depend on the locale and a double's text reads back as the same double. Dates held as a count of
 * days are split into a calendar date and seconds, then written by appendDateTimeText(), which
 * also takes fractions of a second.
 */
#include <charconv>
#include <chrono>
#include <cmath>
#include <type_traits>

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
    case Kind::Complex:
      return "Complex";
    case Kind::BigInt:
      return "Large Number";
    case Kind::ExtendedDateTime:
      return "Date/Time Extended";
  }
  // Reached when the number in `kind` matches none of the cases.
  return "Unknown";
}

// Goes through the shortest decimal text of the float, so that 0.1f becomes 0.1 and not
// 0.10000000149011612, which a plain conversion gives.
double singleToDouble(float value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = value;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace {

template <class T>
void appendNumber(std::string& out, T number) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, number);
  out.append(text, result.ptr);
}

void appendPadded(std::string& out, unsigned number, int width) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, number);
  // Only pads: 7 at width 2 gives "07", while a number longer than the width is written whole.
  for (int n = static_cast<int>(result.ptr - text); n < width; ++n) out.push_back('0');
  out.append(text, result.ptr);
}

// Units are ten-thousandths: 12345 gives "1.2345". The sign is written apart from the digits
// because the whole part may be zero: -5 gives "-0.0005".
void appendCurrency(std::string& out, std::int64_t units) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(units);
  if (units < 0) {
    out.push_back('-');
    magnitude = ~magnitude + 1;  // also right for the most negative value
  }
  appendNumber(out, magnitude / 10000);
  out.push_back('.');
  appendPadded(out, static_cast<unsigned>(magnitude % 10000), 4);
}

// Days count from 1899-12-30; before it, the whole part counts days back and the fraction
// still runs forward through the day (-1.25 is 1899-12-29 06:00).
void appendDate(std::string& out, double days) {
  constexpr double kFirst = -657434.0;  // 0100-01-01
  constexpr double kLast = 2958466.0;   // 10000-01-01
  // Written as a negation so that NaN, for which both comparisons are false, is caught here too.
  if (!(days >= kFirst && days < kLast)) {
    appendNumber(out, days);  // only a damaged file holds one: never a made-up date
    return;
  }
  double whole = std::trunc(days);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
  auto day = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day: 1.999999 leaves 86399.91 seconds, which round to 86400, so the
  // result is midnight of day 2, 1900-01-01. The carry goes forward for negative days too, as the
  // time of day does.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  using namespace std::chrono;
  appendDateTimeText(out, sys_days{1899y / December / 30} + std::chrono::days{day}, seconds);
}

void appendHex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  // Taken after the resize, which may move the string's storage. Each byte fills two places, high
  // digit first: 0x0a gives "0a".
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

}  // namespace

// `seconds` counts from midnight and must be below 86400, since hours are not wrapped: 3661 gives
// "01:01:01".
void appendDateTimeText(std::string& out, std::chrono::year_month_day date, std::int64_t seconds,
                        std::uint32_t ticks) {
  appendPadded(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  out.push_back('-');
  appendPadded(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  appendPadded(out, static_cast<unsigned>(date.day()), 2);
  out.push_back(' ');
  appendPadded(out, static_cast<unsigned>(seconds / 3600), 2);
  out.push_back(':');
  appendPadded(out, static_cast<unsigned>(seconds / 60 % 60), 2);
  out.push_back(':');
  appendPadded(out, static_cast<unsigned>(seconds % 60), 2);
  // Ticks are ten-millionths of a second, so 5000000 gives ".5000000"; at zero the fraction is
  // left out altogether.
  if (ticks != 0) {
    out.push_back('.');
    appendPadded(out, ticks, 7);
  }
}

void Value::appendText(std::string& out) const {
  // The branches go by the held type alone, so whole numbers of every size share one form. A type
  // that none of them names appends nothing.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? '1' : '0');
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          appendNumber(out, v);
        } else if constexpr (std::is_same_v<T, Currency>) {
          appendCurrency(out, v.units);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          appendDate(out, v.days);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.append(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          appendHex(out, v.data);
        }
      },
      v_);
}

std::string Value::toText() const {
  std::string out;
  appendText(out);
  return out;
}

}  // namespace mdb
