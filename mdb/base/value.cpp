/*
 * Turns typed values into text and text into typed values, and converts a value from one kind to
 * another. Value::parse reads text for a given kind, the appendText functions write it, and
 * Value::to converts, handing strings to parse, while parse sends Currency back through to. Dates
 * pass through CivilTime, with a day count that starts at 1899-12-30, and decimals are worked
 * digit by digit on four 32-bit words, the most significant first. Text or values that do not fit
 * come back as nullopt. Numbers go through to_chars and from_chars, so the locale plays no part.
 */
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <type_traits>

#include "mdb/value.h"

namespace mdb {

// Without a default case, a compiler that warns about unhandled enumerators points here when a
// Kind is added. A number cast to Kind that matches none of them gives "Unknown".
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
  return "Unknown";
}

// Goes through the shortest text of the float, so that 0.1f becomes 0.1 and not
// 0.10000000149011612, which plain widening would give.
double singleToDouble(float value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  // The plain widening is the fallback: from_chars leaves `d` unchanged when it fails.
  double d = value;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace {

template <class T>
void appendNumber(std::string& out, T number) {
  // With no format given, to_chars writes the shortest text that reads back as the same number.
  // For a double that is at most 24 characters, so the buffer cannot run out.
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, number);
  out.append(text, result.ptr);
}

// `width` is a minimum: 5 at width 2 gives "05", and 10000 at width 4 is written in full.
void appendPadded(std::string& out, unsigned number, int width) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, number);
  for (int n = static_cast<int>(result.ptr - text); n < width; ++n) out.push_back('0');
  out.append(text, result.ptr);
}

// Units are ten-thousandths: -12345 gives "-1.2345" and 5 gives "0.0005".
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

// Day 0 of the count. jetDays subtracts it and civilTimeOf adds it, and parseCivilTime uses it as
// the date of a bare time of day.
constexpr std::chrono::sys_days kJetEpoch{std::chrono::year{1899} / std::chrono::December / 30};

void appendDate(std::string& out, double days) {
  const std::optional<CivilTime> t = civilTimeOf(days);
  if (!t) {
    appendNumber(out, days);  // only a damaged file holds one: never a made-up date
    return;
  }
  appendDateTimeText(out, t->date, t->seconds);
}

void appendHex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  // Taken after the resize, which may move the string's buffer.
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

}  // namespace

void appendDateTimeText(std::string& out, std::chrono::year_month_day date, std::int64_t seconds,
                        std::uint32_t ticks) {
  // The year goes through unsigned, so it must not be negative.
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
  // Ticks are ten-millionths of a second, hence seven digits: 5000000 gives ".5000000". A zero
  // count writes no fraction at all.
  if (ticks != 0) {
    out.push_back('.');
    appendPadded(out, ticks, 7);
  }
}

namespace {

// Reads 1 to `most` decimal digits at `at` of `text` into `out`.
bool digits(std::string_view text, std::size_t& at, std::size_t most, int& out) {
  // Stops after `most` digits even if more follow: "12345" with a limit of 4 gives 1234 and leaves
  // `at` on the 5, where the caller's next test fails. The limits passed, 7 at most, keep `out`
  // far from overflowing an int.
  const std::size_t from = at;
  out = 0;
  while (at < text.size() && at - from < most && text[at] >= '0' && text[at] <= '9')
    out = out * 10 + (text[at++] - '0');
  return at > from;
}

// Moves `at` only on a match, so it can also test for an optional part, as parseTimeOfDay does for
// the seconds.
bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fffffff" from `at` to the end of `text`.
bool parseTimeOfDay(std::string_view text, std::size_t at, CivilTime& t) {
  int h = 0, m = 0, s = 0;
  if (!digits(text, at, 2, h) || !expect(text, at, ':') || !digits(text, at, 2, m)) return false;
  if (expect(text, at, ':')) {
    if (!digits(text, at, 2, s)) return false;
    if (expect(text, at, '.')) {
      const std::size_t from = at;
      int ticks = 0;
      if (!digits(text, at, 7, ticks)) return false;
      // Scales a short fraction up to ticks: ".5" reads as 5 and is multiplied by ten six times,
      // giving 5000000.
      for (std::size_t n = at - from; n < 7; ++n) ticks *= 10;
      t.ticks = static_cast<std::uint32_t>(ticks);
    }
  }
  // Anything left after the time refuses the whole text, as do 24:00 and a 60th second.
  if (at != text.size() || h > 23 || m > 59 || s > 59) return false;
  t.seconds = (h * 60 + m) * 60 + s;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A finite decimal number, with an exponent or not, and a sign: what from_chars reads,
// with a leading '+' as well.
bool plainNumber(std::string_view text, double& out) {
  // from_chars takes a leading '-' but not a '+', so the plus is removed here. "+-5" must be
  // refused by hand, or it would read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must have been used. from_chars also accepts "inf" and "nan", which isfinite
  // refuses.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
         std::isfinite(out);
}

// Wants a digit before the point and, if there is a point, one after it: "1.", ".5" and "1e3" are
// refused.
bool isDecimal(std::string_view t) {
  std::size_t at = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const std::size_t whole = at;
  while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
  if (at == whole) return false;
  if (at == t.size()) return true;
  if (t[at++] != '.' || at == t.size()) return false;
  while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
  return at == t.size();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The point is dropped from the digits and kept as the scale: "-12.50" gives negative, magnitude
// 1250 and scale 2.
std::optional<Decimal> parseDecimal(std::string_view text) {
  if (!isDecimal(text)) return std::nullopt;
  Decimal d;
  if (text[0] == '-' || text[0] == '+') {
    d.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    if (text.size() - point - 1 > 38) return std::nullopt;
    d.scale = static_cast<std::uint8_t>(text.size() - point - 1);
  }
  for (char c : text) {
    if (c == '.') continue;
    // magnitude = magnitude * 10 + digit, the least significant word last.
    std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
    for (std::size_t i = d.magnitude.size(); i-- > 0;) {
      const std::uint64_t cur = std::uint64_t{d.magnitude[i]} * 10 + carry;
      d.magnitude[i] = static_cast<std::uint32_t>(cur);
      carry = cur >> 32;
    }
    // A carry out of the most significant word means the digits no longer fit in 128 bits.
    if (carry != 0) return std::nullopt;
  }
  return d;
}

// Divides the magnitude by ten again and again; each remainder is the next digit, from right to
// left. Magnitude 1250 with scale 2 gives "12.50".
void appendDecimalText(std::string& out, const Decimal& d) {
  std::array<std::uint32_t, 4> words = d.magnitude;
  std::string digits;
  for (;;) {
    bool zero = true;
    std::uint64_t rem = 0;
    for (auto& word : words) {
      // `rem` is below 10, so the quotient of this step always fits in 32 bits.
      const std::uint64_t cur = (rem << 32) | word;
      word = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
      zero = zero && word == 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
    // Tested after the digit is written, so a zero magnitude still gives "0".
    if (zero) break;
  }
  const std::size_t scale = std::min<std::size_t>(d.scale, 38);
  // Makes room for a digit before the point: magnitude 5 with scale 3 becomes "0005" and then
  // "0.005".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - scale, 1, '.');
  if (d.negative) out.push_back('-');
  out += digits;
}

// Rounds halves away from zero, since only the magnitude is touched: 1.245 to scale 2 goes from
// 1245 to 124 with 5 dropped, and so to 1.25. A value with fewer decimals than asked for is
// returned as it is, not padded.
Decimal roundedTo(const Decimal& d, std::uint8_t scale) {
  if (d.scale <= scale) return d;
  Decimal out = d;
  std::uint64_t dropped = 0;  // the last digit divided away: the first after the new scale
  for (int n = d.scale - scale; n > 0; --n) {
    std::uint64_t rem = 0;
    for (auto& word : out.magnitude) {
      const std::uint64_t cur = (rem << 32) | word;
      word = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
    }
    // Only the last digit divided away counts: 1.2449 to scale 2 drops 9 and then 4, and gives
    // 1.24.
    dropped = rem;
  }
  if (dropped >= 5) {  // below 2^128 / 10 after a division: adding one cannot overflow
    // A word that wraps to zero carries into the next more significant one; the first that does
    // not wrap ends the loop.
    for (std::size_t i = out.magnitude.size(); i-- > 0;)
      if (++out.magnitude[i] != 0) break;
  }
  out.scale = scale;
  return out;
}

std::optional<CivilTime> parseCivilTime(std::string_view text) {
  CivilTime t;
  std::size_t at = 0;
  int y = 0, m = 0, d = 0;
  // A hyphen is what tells a date from a bare time of day.
  if (text.find('-') == std::string_view::npos) {  // a time of day alone
    t.date = kJetEpoch;
    return parseTimeOfDay(text, 0, t) ? std::optional<CivilTime>(t) : std::nullopt;
  }
  if (!digits(text, at, 4, y) || !expect(text, at, '-') || !digits(text, at, 2, m) ||
      !expect(text, at, '-') || !digits(text, at, 2, d) || y < 1)
    return std::nullopt;
  t.date = std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(m)} /
           std::chrono::day{static_cast<unsigned>(d)};
  // Refuses days the calendar does not have, such as 2023-02-29.
  if (!t.date.ok()) return std::nullopt;
  if (at == text.size()) return t;
  if (!expect(text, at, ' ') || !parseTimeOfDay(text, at, t)) return std::nullopt;
  return t;
}

// 1900-01-01 12:00 gives 2.5. Before day 0 the time of day counts away from zero, so 1899-12-29
// 06:00 is day -1 and gives -1.25, not -0.75.
double jetDays(const CivilTime& t) {
  const auto whole = static_cast<double>((std::chrono::sys_days{t.date} - kJetEpoch).count());
  const std::int64_t inDay = t.seconds * 10'000'000LL + t.ticks;
  const double fraction = static_cast<double>(inDay) / 864'000'000'000.0;
  return whole < 0 ? whole - fraction : whole + fraction;
}

std::optional<CivilTime> civilTimeOf(double days) {
  constexpr double kFirst = -657434.0;  // 0100-01-01
  constexpr double kLast = 2958466.0;   // 10000-01-01
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(days >= kFirst && days < kLast)) return std::nullopt;
  // Cutting toward zero and taking the fraction without its sign mirrors jetDays: -1.25 gives day
  // -1 and 06:00. The time is rounded to whole seconds.
  const double whole = std::trunc(days);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
  auto day = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day: 2.999999 gives 86400 seconds, which becomes 00:00:00 of day 3.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  CivilTime t;
  t.date = kJetEpoch + std::chrono::days{day};
  t.seconds = seconds;
  return t;
}

std::optional<Value> Value::parse(Kind kind, std::string_view text) {
  // Text is taken as it stands, spaces included; the other kinds are trimmed first.
  if (kind == Kind::Text || kind == Kind::Memo) return Value(std::string(text));
  const std::string_view t = trimmed(text);
  switch (kind) {
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt: {
      std::string_view n = t;
      if (!n.empty() && n[0] == '+') {
        n.remove_prefix(1);
        if (!n.empty() && n[0] == '-') return std::nullopt;
      }
      // One 64-bit reading serves the four integer kinds: "300" asked for as a Byte comes back as
      // 300, and among whole numbers only those beyond 64 bits fail here.
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      if (ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
      return Value(v);
    }
    case Kind::Single:
    case Kind::Double: {
      double v = 0;
      if (!plainNumber(t, v)) return std::nullopt;
      return Value(v);
    }
    case Kind::Currency: {
      double v = 0;
      if (!plainNumber(t, v)) return std::nullopt;
      // to() rounds to ten-thousandths: "1.23456" becomes 12346 units, or 1.2346.
      return Value(v).to(Kind::Currency);
    }
    case Kind::Boolean: {
      std::string b(t);
      for (char& c : b)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (b == "1" || b == "-1" || b == "true" || b == "yes") return Value(true);
      if (b == "0" || b == "false" || b == "no") return Value(false);
      return std::nullopt;
    }
    case Kind::DateTime: {
      const std::optional<CivilTime> c = parseCivilTime(t);
      // parseCivilTime accepts years from 1, but civilTimeOf starts at year 100, so an earlier
      // date could not be written back as a date.
      if (!c || static_cast<int>(c->date.year()) < 100) return std::nullopt;
      return Value(DateTime{jetDays(*c)});
    }
    case Kind::Numeric:
      if (const std::optional<Decimal> d = parseDecimal(t)) return Value(*d);
      return std::nullopt;
    case Kind::ReplicationId: {
      // An 'x' stands for a hex digit; the other characters must match exactly.
      constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
      if (t.size() != kShape.size()) return std::nullopt;
      std::string g(t);
      for (std::size_t i = 0; i < g.size(); ++i) {
        if (kShape[i] != 'x') {
          if (g[i] != kShape[i]) return std::nullopt;
        } else if (hexDigit(g[i]) < 0) {
          return std::nullopt;
        } else if (g[i] >= 'a') {
          // The character is known to be a hex digit here, so 'a' or above can only be a to f. The
          // result has capital letters throughout.
          g[i] = static_cast<char>(g[i] - 'a' + 'A');
        }
      }
      return Value(std::move(g));
    }
    case Kind::Binary:
    case Kind::Ole: {
      // The even length also keeps t[i + 1] below inside the text. Either case of letter is read,
      // so what appendHex writes can be read back.
      if (t.empty() || t.size() % 2 != 0) return std::nullopt;
      Bytes b;
      for (std::size_t i = 0; i < t.size(); i += 2) {
        const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      return Value(std::move(b));
    }
    default:
      return std::nullopt;
  }
}

std::optional<Value> Value::to(Kind kind) const {
  const bool integer =
      kind == Kind::Byte || kind == Kind::Integer || kind == Kind::Long || kind == Kind::BigInt;
  const bool floating = kind == Kind::Single || kind == Kind::Double;
  // The two functions cannot call each other endlessly: parse calls to() only on a double.
  if (const std::string* s = as<std::string>()) return parse(kind, *s);
  if (const double* d = as<double>()) {
    if (floating) return *this;
    // Only a whole number converts: 3.0 gives 3, and 3.5 gives nothing. The bound is 2^53, from
    // which on a double can no longer tell every integer from its neighbour.
    if (integer && *d == std::floor(*d) && std::fabs(*d) < 9007199254740992.0)
      return Value(static_cast<std::int64_t>(*d));
    // Within the units a Currency holds, below 2^63 of them.
    if (kind == Kind::Currency && std::fabs(*d * 10000.0) < 9223372036854775808.0)
      return Value(Currency{std::llround(*d * 10000.0)});
    if (kind == Kind::Boolean && (*d == 1 || *d == -1 || *d == 0)) return Value(*d != 0);
    return std::nullopt;
  }
  if (const std::int64_t* i = as<std::int64_t>()) {
    if (integer) return *this;
    if (floating) return Value(static_cast<double>(*i));
    return std::nullopt;
  }
  // The remaining types are never converted, only passed on under a kind that holds them; Binary
  // and Ole share Bytes.
  const bool same = (kind == Kind::Boolean && as<bool>()) ||
                    (kind == Kind::Currency && as<Currency>()) ||
                    (kind == Kind::DateTime && as<DateTime>()) ||
                    ((kind == Kind::Binary || kind == Kind::Ole) && as<Bytes>()) ||
                    (kind == Kind::Numeric && as<Decimal>()) ||
                    (kind == Kind::ExtendedDateTime && as<ExtendedDate>());
  return same ? std::optional<Value>(*this) : std::nullopt;
}

void Value::appendText(std::string& out, Kind kind) const {
  // A widened float prints as the float it was; anything else keeps its double form.
  const double* d = as<double>();
  // A double beyond the range of float must not be cast to it, which would be undefined, so it
  // falls through to the double form. NaN passes the negated test and is written as a float.
  if (d && kind == Kind::Single && !(std::fabs(*d) > FLT_MAX)) {
    appendNumber(out, static_cast<float>(*d));
    return;
  }
  appendText(out);
}

void Value::appendText(std::string& out) const {
  // There is no final else: a held type that none of the branches names adds nothing to `out`.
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
        } else if constexpr (std::is_same_v<T, Decimal>) {
          appendDecimalText(out, v);
        } else if constexpr (std::is_same_v<T, ExtendedDate>) {
          appendDateTimeText(out, v.time.date, v.time.seconds, v.time.ticks);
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
