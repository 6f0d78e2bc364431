/*
 * Turns a cell's number and its format code into the text a spreadsheet would show. format()
 * splits the code into sections, picks one by the sign of the value and breaks it into tokens,
 * which formatDate() or formatNumber() then writes out; values that neither can show fall back to
 * generalText(). The object keeps just the code and whether its first section is a date, so the
 * tokens are made anew on each call. valueText(), dateValueText() and dateValueOf() ignore format
 * codes and give the value itself. The date paths share whenOf(), which rounds and splits a day
 * number.
 */
#include "tools/examdb/io/sheet/number_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace examdb::sheet {
namespace {

constexpr double kExact = 9007199254740992.0;  // 2^53: every integer below is a double

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  // `at` must not lie beyond the end of `s`: the subtraction is unsigned and would wrap to a huge
  // length.
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lowerAscii(s[at + i]) != lowerAscii(word[i])) return false;
  return true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian) and its weekday (0 Sunday).
void civilFromDays(std::int64_t z, int& y, int& m, int& d, int& weekday) {
  using namespace std::chrono;
  const sys_days day{days{z}};
  const year_month_day date{day};
  y = static_cast<int>(date.year());
  m = static_cast<int>(static_cast<unsigned>(date.month()));
  d = static_cast<int>(static_cast<unsigned>(date.day()));
  // Spelled in full because the parameter `weekday` hides the type's name.
  weekday = static_cast<int>(std::chrono::weekday{day}.c_encoding());
}

constexpr std::int64_t kDays1899_12_30 = -25569;  // 1899-12-30 in days since 1970-01-01

struct When {
  // The defaults are Excel's day 0, 1900-01-00; whenOf() leaves them in place for that day.
  int year = 1900, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  int millis = 0;
  int weekday = 0;  // 0 Sunday
  std::int64_t totalSeconds = 0;
};

// A 1900-system day number as a calendar date and time, rounded to `unitMs` milliseconds.
When whenOf(double serial, std::int64_t unitMs, bool excel = true) {
  // Rounding comes before the split into fields, so a carry runs through all of them. At a unit of
  // one second, 0.999999 is 86399.9 seconds, becomes 86400 and shows as day 1 at 00:00:00, not as
  // a 60th second.
  const auto total = static_cast<std::int64_t>(std::llround(serial * 86400000.0 / unitMs)) * unitMs;
  // Rounds down for negative totals too, so that `ms` stays between 0 and 86399999. For -0.25 the
  // day is -1 and the time 18:00.
  std::int64_t day = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
  std::int64_t ms = total - day * 86400000;
  When w;
  w.totalSeconds = total / 1000;
  w.hour = static_cast<int>(ms / 3600000);
  w.minute = static_cast<int>(ms / 60000 % 60);
  w.second = static_cast<int>(ms / 1000 % 60);
  w.millis = static_cast<int>(ms % 1000);
  if (!excel) {
    // This calendar has no 1900-02-29: day 0 is 1899-12-30, and the days run on without a gap.
    civilFromDays(kDays1899_12_30 + day, w.year, w.month, w.day, w.weekday);
  } else if (day == 60) {  // Excel's 1900-02-29
    w.year = 1900, w.month = 2, w.day = 29, w.weekday = 3;
  } else if (day == 0) {  // Excel's 1900-01-00
    w.weekday = 6;
  } else {
    // Days 1 to 59 come before Excel's extra leap day and need one day more: 1 gives 1900-01-01
    // and 59 gives 1900-02-28. From 61, which is 1900-03-01, the extra day has made up the
    // difference.
    const std::int64_t civil = kDays1899_12_30 + day + (day > 0 && day < 60 ? 1 : 0);
    civilFromDays(civil, w.year, w.month, w.day, w.weekday);
  }
  return w;
}

std::string twoDigits(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// One piece of a format section.
struct Token {
  enum Kind {
    Literal,
    Digit,     // 0 # ?
    Point,     // the decimal point
    Comma,     // a thousands separator or a scaling comma
    Percent,   // %
    Exponent,  // E+ or E-: `text` holds the sign character
    General,
    At,  // @: the cell's text; a number shows in General form there
    Year,
    Month,
    Minute,
    Day,
    Hour,
    Second,
    SubSecond,  // .0 .00 .000 after seconds: `count` digits
    Elapsed,    // [h] [m] [s]: `text` holds the letter
    AmPm,       // `text` holds the morning form, `alt` the afternoon form
  } kind;
  std::string text;
  std::string alt;
  int count = 0;  // letters in a date run; the placeholder's character for Digit
};

// The sections of a format code, split at semicolons outside quotes and brackets.
std::vector<std::string> sections(std::string_view code) {
  // Starts with one section, so the result has at least one even for an empty code, and callers
  // may take [0] unchecked.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? code.size() : end + 1;
      // The quotes stay in the section because tokens() needs them to tell literal text from
      // format letters. An unclosed quote runs to the end of the code.
      out.back().append(code.substr(i, stop - i));
      i = stop - 1;
    } else if (c == '\\' && i + 1 < code.size()) {
      // Keeps the backslash with its character, so "\;" doesn't split here and tokens() still sees
      // the escape.
      out.back().append(code.substr(i, 2));
      ++i;
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Tokens of one section; `date` tells whether it shows a date or time.
std::vector<Token> tokens(std::string_view s, bool& date) {
  std::vector<Token> out;
  date = false;
  auto literal = [&](std::string_view text) {
    if (!out.empty() && out.back().kind == Token::Literal)
      out.back().text.append(text);
    else
      out.push_back({Token::Literal, std::string(text), {}, 0});
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char lc = lowerAscii(c);
    if (c == '"') {
      std::size_t end = s.find('"', i + 1);
      if (end == std::string_view::npos) end = s.size();
      literal(s.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' && i + 1 < s.size()) {
      // The escaped character, which may take several bytes of UTF-8.
      std::size_t n = 1;
      while (i + 1 + n < s.size() && (static_cast<unsigned char>(s[i + 1 + n]) & 0xC0) == 0x80) ++n;
      literal(s.substr(i + 1, n));
      i += n;
    } else if (c == '_') {
      // "_x" leaves a gap as wide as the character x; one space stands for it, and x itself is
      // skipped.
      literal(" ");
      ++i;
    } else if (c == '*') {
      ++i;  // a fill character: nothing without a column width
    } else if (c == '[') {
      std::size_t end = s.find(']', i);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view inside = s.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside[0] == '$') {
        // Shows the currency sign between '$' and '-', dropping the locale after it: "[$€-407]"
        // gives "€", and "[$-409]" gives an empty text.
        literal(inside.substr(1, inside.find('-') == std::string_view::npos
                                     ? inside.size() - 1
                                     : inside.find('-') - 1));
      } else if (!inside.empty() &&
                 (lowerAscii(inside[0]) == 'h' || lowerAscii(inside[0]) == 'm' ||
                  lowerAscii(inside[0]) == 's') &&
                 inside.find_first_not_of(inside[0]) == std::string_view::npos) {
        // The bracket must hold one letter repeated, so "[hh]" counts hours with two digits at
        // least, while "[Magenta]" begins with an M but is passed over as a colour.
        out.push_back({Token::Elapsed,
                       std::string(1, lowerAscii(inside[0])),
                       {},
                       static_cast<int>(inside.size())});
        date = true;
      }  // colours, conditions and locales show nothing
      i = end;
    } else if (startsWithNoCase(s, i, "general")) {
      // Must be tried before the date letters: the first "e" of "General" would otherwise read as
      // a year and make the section a date.
      out.push_back({Token::General, {}, {}, 0});
      i += 6;
    } else if (startsWithNoCase(s, i, "am/pm")) {
      // Both forms are cut from the code itself, so "am/pm" shows in small letters and "AM/PM" in
      // capitals.
      out.push_back({Token::AmPm, std::string(s.substr(i, 2)), std::string(s.substr(i + 3, 2)), 0});
      i += 4;
      date = true;
    } else if (startsWithNoCase(s, i, "a/p")) {
      out.push_back({Token::AmPm, std::string(1, s[i]), std::string(1, s[i + 2]), 0});
      i += 2;
      date = true;
    } else if (s.substr(i).rfind("上午/下午", 0) == 0) {
      out.push_back({Token::AmPm, "上午", "下午", 0});
      // The length is in bytes, not characters; the loop's own ++i takes the last one.
      i += std::string_view("上午/下午").size() - 1;
      date = true;
    } else if (lc == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      // Needs the sign right after the letter; an "e" without one falls through to the next test
      // and is a year.
      out.push_back({Token::Exponent, std::string(1, s[i + 1]), {}, 0});
      ++i;
    } else if (lc == 'y' || lc == 'e' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
      std::size_t n = 1;
      while (i + n < s.size() && lowerAscii(s[i + n]) == lc) ++n;
      const Token::Kind kind = lc == 'y' || lc == 'e' ? Token::Year
                               : lc == 'm'            ? Token::Month
                               : lc == 'd'            ? Token::Day
                               : lc == 'h'            ? Token::Hour
                                                      : Token::Second;
      out.push_back({kind, {}, {}, static_cast<int>(n)});
      i += n - 1;
      date = true;
    } else if (c == '0' || c == '#' || c == '?') {
      out.push_back({Token::Digit, {}, {}, c});
    } else if (c == '.') {
      std::size_t n = 0;
      while (i + 1 + n < s.size() && s[i + 1 + n] == '0') ++n;
      if (date && n > 0) {
        // Once a date part has come, ".0" is a fraction of a second. At most three digits are
        // shown, as times are kept in milliseconds, but all the zeros are consumed.
        out.push_back({Token::SubSecond, {}, {}, static_cast<int>(std::min<std::size_t>(n, 3))});
        i += n;
      } else {
        out.push_back({Token::Point, {}, {}, 0});
      }
    } else if (c == ',') {
      out.push_back({Token::Comma, {}, {}, 0});
    } else if (c == '%') {
      out.push_back({Token::Percent, {}, {}, 0});
    } else if (c == '@') {
      out.push_back({Token::At, {}, {}, 0});
    } else {
      // Any other character shows as it is, a whole UTF-8 sequence at a time.
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      literal(s.substr(i, n));
      i += n - 1;
    }
  }
  // "m" after an hour or before a second is the minute.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Three letters or more are a month wherever they stand. In "yyyy/m/d h:mm" the first m has a
    // year before it and a day after it, so it stays a month; the second follows the hour and
    // becomes the minute.
    if (out[i].kind != Token::Month || out[i].count > 2) continue;
    for (std::size_t j = i; j-- > 0;) {
      // Separators such as ":" are stepped over; the nearest token of another kind decides alone.
      if (out[j].kind == Token::Literal) continue;
      if (out[j].kind == Token::Hour || out[j].kind == Token::Elapsed) out[i].kind = Token::Minute;
      break;
    }
    for (std::size_t j = i + 1; j < out.size() && out[i].kind == Token::Month; ++j) {
      if (out[j].kind == Token::Literal) continue;
      if (out[j].kind == Token::Second) out[i].kind = Token::Minute;
      break;
    }
  }
  return out;
}

// Goes through the tokens twice, because what comes last can change what comes first: in "h:mm
// AM/PM" the marker at the end puts the hour on the 12-hour clock, and the digits after the
// seconds set the rounding of the whole time.
std::string formatDate(const std::vector<Token>& toks, double serial) {
  int subDigits = 0;
  bool ampm = false;
  for (const Token& t : toks) {
    if (t.kind == Token::SubSecond) subDigits = t.count;
    if (t.kind == Token::AmPm) ampm = true;
  }
  // The unit is the last place shown. Under "mm:ss.0", 59.96 seconds round to 60.0 and show as
  // 01:00.0.
  const std::int64_t unit = subDigits == 0 ? 1000 : subDigits == 1 ? 100 : subDigits == 2 ? 10 : 1;
  const When w = whenOf(serial, unit);
  std::string out;
  for (const Token& t : toks) {
    switch (t.kind) {
      case Token::Literal:
        out += t.text;
        break;
      case Token::Year:
        out += t.count <= 2 ? twoDigits(w.year % 100) : std::to_string(w.year);
        break;
      case Token::Month:
        // March shows as 3, 03, Mar, March or M for one to five letters; more than five also give
        // the initial.
        if (t.count <= 2)
          out += t.count == 1 ? std::to_string(w.month) : twoDigits(w.month);
        else if (t.count == 3)
          out += std::string(kMonths[w.month - 1]).substr(0, 3);
        else if (t.count == 4)
          out += kMonths[w.month - 1];
        else
          out += kMonths[w.month - 1][0];
        break;
      case Token::Day:
        if (t.count <= 2)
          out += t.count == 1 ? std::to_string(w.day) : twoDigits(w.day);
        else
          out += t.count == 3 ? std::string(kDays[w.weekday]).substr(0, 3) : kDays[w.weekday];
        break;
      case Token::Hour: {
        int h = w.hour;
        // Midnight and noon both show as 12, and 13 as 1.
        if (ampm) h = h % 12 == 0 ? 12 : h % 12;
        out += t.count == 1 ? std::to_string(h) : twoDigits(h);
        break;
      }
      case Token::Minute:
        out += t.count == 1 ? std::to_string(w.minute) : twoDigits(w.minute);
        break;
      case Token::Second:
        out += t.count == 1 ? std::to_string(w.second) : twoDigits(w.second);
        break;
      case Token::SubSecond: {
        char b[8];
        std::snprintf(b, sizeof b, "%03d", w.millis);
        out += '.';
        // whenOf() has already rounded to this many digits, so the cut drops nothing but zeros:
        // 500 ms with one digit gives ".5".
        out.append(b, static_cast<std::size_t>(t.count));
        break;
      }
      case Token::Elapsed: {
        // Counts from day 0 and doesn't wrap at midnight: 1.5 under "[h]:mm" shows 36:00. format()
        // keeps negative values away from here.
        const std::int64_t n = t.text == "h"   ? w.totalSeconds / 3600
                               : t.text == "m" ? w.totalSeconds / 60
                                               : w.totalSeconds;
        std::string digits = std::to_string(n);
        if (static_cast<int>(digits.size()) < t.count)
          digits.insert(0, static_cast<std::size_t>(t.count) - digits.size(), '0');
        out += digits;
        break;
      }
      case Token::AmPm:
        out += w.hour < 12 ? t.text : t.alt;
        break;
      case Token::Comma:  // number signs in a date show as they are
        out += ',';
        break;
      case Token::Point:
        out += '.';
        break;
      case Token::Percent:
        out += '%';
        break;
      case Token::Digit:
        out += static_cast<char>(t.count);
        break;
      default:
        break;
    }
  }
  return out;
}

// `a` (not negative) with `decimals` digits after the point, rounded half away from zero
// as Excel does, after taking it to the 15 significant digits Excel keeps: 1.005 under
// "0.00" shows 1.01, though the double is a little below 1.005.
void decimalDigits(double a, int decimals, std::string& whole, std::string& fraction) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", a);  // "d.dddddddddddddde+XX"
  std::string digits(1, buffer[0]);
  digits.append(buffer + 2, 14);
  int exp = std::atoi(std::strchr(buffer, 'e') + 1);
  if (a == 0) digits.assign(1, '0'), exp = 0;
  // For 1.005 with two decimals, the exponent is 0 and `keep` is 3. The digits are 1005 and zeros,
  // the fourth is 5, so 100 goes up to 101 and shows as 1.01.
  const int keep = exp + 1 + decimals;  // significant digits that stay
  if (keep < 0) {
    // The value is below a tenth of the last place shown, so it can't round up to it.
    digits.clear();
  } else if (keep < static_cast<int>(digits.size())) {
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      // Carries over nines. For 9.99 with one decimal, 99 becomes 00, a 1 goes in front and the
      // exponent rises, giving 10.0. With `keep` at 0 the loop doesn't run: 0.6 with no decimals
      // becomes 1 the same way.
      int i = keep - 1;
      for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i)
        digits[static_cast<std::size_t>(i)] = '0';
      if (i >= 0) {
        ++digits[static_cast<std::size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        ++exp;
      }
    }
  }
  // The digits stand for 0.ddd times 10^(exp+1); pad them out to the places shown.
  const int intLen = exp + 1;
  const int total = std::max(intLen, 0) + decimals;
  std::string all;
  // Zeros between the point and the first digit. For 0.05 with two decimals `intLen` is -1, so one
  // zero goes before the 5 and the fraction reads "05".
  if (intLen < 0) all.assign(static_cast<std::size_t>(-intLen), '0');
  all += digits;
  if (static_cast<int>(all.size()) < total + (intLen < 0 ? -intLen : 0))
    all.append(static_cast<std::size_t>(total + (intLen < 0 ? -intLen : 0)) - all.size(), '0');
  if (intLen <= 0) {
    whole.assign(1, '0');
    fraction = all.substr(0, static_cast<std::size_t>(decimals));
  } else {
    whole = all.substr(0, static_cast<std::size_t>(intLen));
    fraction = all.substr(static_cast<std::size_t>(intLen), static_cast<std::size_t>(decimals));
  }
  const std::size_t nonZero = whole.find_first_not_of('0');
  whole = nonZero == std::string::npos ? "0" : whole.substr(nonZero);
}

// Works in two passes: the first counts placeholders and finds scaling, grouping and exponent, the
// second writes the tokens with the digits then known. `autoMinus` is false when the section
// chosen is the one for negatives, which brings its own sign or brackets.
std::string formatNumber(const std::vector<Token>& toks, double value, bool autoMinus) {
  const bool negative = value < 0 && autoMinus;
  double a = std::fabs(value);
  std::size_t intDigits = 0, fracDigits = 0, expDigits = 0;
  bool point = false, exponent = false, grouping = false;
  int scale = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == Token::Digit) {
      (exponent ? expDigits : point ? fracDigits : intDigits)++;
    } else if (t.kind == Token::Point && !exponent) {
      point = true;
    } else if (t.kind == Token::Exponent) {
      exponent = true;
    } else if (t.kind == Token::Percent) {
      // Done once for each percent sign, before any rounding: 0.25 under "0%" shows 25%.
      a *= 100;
    } else if (t.kind == Token::Comma && !point && !exponent && intDigits > 0) {
      // Between placeholders it groups thousands; after the last one it divides by 1,000.
      bool digitAfter = false;
      // Looks past further commas to the first other token. In "#,##0," the first comma groups and
      // the last scales, so 1234567 shows as 1,235; each trailing comma divides once more.
      for (std::size_t j = i + 1; j < toks.size(); ++j) {
        if (toks[j].kind == Token::Digit) digitAfter = true;
        if (toks[j].kind != Token::Comma) break;
      }
      if (digitAfter)
        grouping = true;
      else
        ++scale;
    }
  }
  for (int i = 0; i < scale; ++i) a /= 1000;

  std::string intText, fracText, expText;
  const auto fixed = [&](double x) {
    decimalDigits(x, static_cast<int>(fracDigits), intText, fracText);
    // A zero whole part counts as no digits, leaving the placeholders to decide: 0.5 shows as ".5"
    // under "#.0" and "0.5" under "0.0".
    if (intText == "0") intText.clear();
  };
  if (exponent) {
    int e = a == 0 ? 0 : static_cast<int>(std::floor(std::log10(a)));
    const int step = intDigits > 1 ? static_cast<int>(intDigits) : 1;
    // With several whole-number placeholders the exponent moves in steps of their count. Under
    // "##0.0E+0", 12345 has exponent 4, which goes down to 3 and shows 12.3E+3. The floor keeps
    // this right for negative exponents.
    if (step > 1) e = static_cast<int>(std::floor(static_cast<double>(e) / step)) * step;
    fixed(a / std::pow(10.0, e));
    if (step == 1 && intText.size() > 1) {  // 9.99 rounded up to 10.0
      ++e;
      fixed(a / std::pow(10.0, e));
    }
    std::string digits = std::to_string(e < 0 ? -e : e);
    if (digits.size() < expDigits) digits.insert(0, expDigits - digits.size(), '0');
    expText = digits;
    if (e < 0)
      expText.insert(expText.begin(), '-');
    else if (!toks.empty())
      for (const Token& t : toks)
        if (t.kind == Token::Exponent && t.text == "+") expText.insert(expText.begin(), '+');
  } else if (a >= 1e300) {
    return generalText(value);
  } else {
    fixed(a);
  }
  // Beyond this digit "#" shows nothing, "0" a zero and "?" a space, so 1.5 under "0.0##" stays
  // 1.5.
  const std::size_t lastNonZero = fracText.find_last_not_of('0');

  bool general = false;
  for (const Token& t : toks) general = general || t.kind == Token::General || t.kind == Token::At;
  std::string out;
  // No minus before a number that shows as zero ("-0.4" under "0").
  if (negative && (general ? a != 0 : !intText.empty() || lastNonZero != std::string::npos))
    out += '-';
  std::size_t intSeen = 0, fracSeen = 0;
  bool inExp = false, afterPoint = false;
  // `right` is the number of whole digits still to come. In 1234567 the 1 has six after it and the
  // 4 has three, so a comma follows each.
  const auto digit = [&](char c, std::size_t right) {
    out += c;
    if (grouping && right > 0 && right % 3 == 0) out += ',';
  };
  for (const Token& t : toks) {
    switch (t.kind) {
      case Token::Literal:
        out += t.text;
        break;
      case Token::General:
      case Token::At:
        out += generalText(a);
        break;
      case Token::Percent:
        out += '%';
        break;
      case Token::Point:
        if (!inExp) afterPoint = true;
        out += '.';
        break;
      case Token::Exponent:
        inExp = true;
        out += 'E';
        out += expText;
        break;
      case Token::Digit: {
        // `expText` holds all the exponent's digits and went out with the E, so the placeholders
        // after it write nothing.
        if (inExp) break;
        if (afterPoint) {
          const std::size_t j = fracSeen++;
          if (lastNonZero != std::string::npos && j <= lastNonZero)
            out += fracText[j];
          else if (t.count == '0')
            out += '0';
          else if (t.count == '?')
            out += ' ';
          break;
        }
        const std::size_t i = intSeen++;
        const std::size_t len = intText.size();
        // Digits in excess of the placeholders go out before the first one: 1234 under "0" writes
        // 123 here, then 4.
        if (i == 0 && len > intDigits)
          for (std::size_t j = 0; j < len - intDigits; ++j) digit(intText[j], len - 1 - j);
        // The number is lined up from the right, so literals among the placeholders keep their
        // place: 5551234 under "000-0000" shows 555-1234.
        const std::size_t right = intDigits - 1 - i;
        if (right < len)
          digit(intText[len - 1 - right], right);
        else if (t.count == '0')
          digit('0', right);
        else if (t.count == '?')
          out += ' ';
        break;
      }
      default:
        // A comma prints nothing by itself; digit() writes the separators.
        break;
    }
  }
  return out;
}

}  // namespace

NumberFormat::NumberFormat(std::string code) : code_(std::move(code)) {
  if (code_.empty()) code_ = "General";
  // Run just for the flag; the tokens are dropped. It describes the first section alone, so
  // format() asks again for the section it uses.
  tokens(sections(code_)[0], date_);
}

std::string_view NumberFormat::builtin(unsigned id) {
  switch (id) {
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/?\?";
    // The short date and date-time follow the system's locale in Excel; these are the
    // forms a Chinese Windows shows.
    case 14:
      return "yyyy/m/d";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "yyyy/m/d h:mm";
    // Built in for Chinese (PRC) Excel, and written by number alone.
    case 27:
    case 36:
    case 50:
    case 52:
    case 57:
      return "yyyy\"年\"m\"月\"";
    case 28:
    case 29:
    case 51:
    case 53:
    case 54:
    case 58:
      return "m\"月\"d\"日\"";
    case 30:
      return "m-d-yy";
    case 31:
      return "yyyy\"年\"m\"月\"d\"日\"";
    case 32:
      return "h\"时\"mm\"分\"";
    case 33:
      return "h\"时\"mm\"分\"ss\"秒\"";
    case 34:
    case 55:
      return "上午/下午h\"时\"mm\"分\"";
    case 35:
    case 56:
      return "上午/下午h\"时\"mm\"分\"ss\"秒\"";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mm:ss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    default:
      // Id 0 comes here too, as does an id not listed above.
      return "General";
  }
}

std::string NumberFormat::format(double value) const {
  if (!std::isfinite(value)) return generalText(value);
  const std::vector<std::string> parts = sections(code_);
  std::size_t at = 0;
  bool autoMinus = true;
  if (parts.size() >= 2 && value < 0) {
    at = 1;
    // The second section shows the number without a minus of ours: -5 under "0;(0)" reads (5).
    // With one section the first serves all values and the minus is added.
    autoMinus = false;
  } else if (parts.size() >= 3 && value == 0) {
    at = 2;
  }
  bool date = false;
  const std::vector<Token> toks = tokens(parts[at], date);
  if (date) {
    // Day 2958465 is 9999-12-31.
    if (value < 0 || value >= 2958466) return generalText(value);  // no date Excel shows
    return formatDate(toks, value);
  }
  for (const Token& t : toks)
    if (t.kind == Token::Literal && t.text.find('/') != std::string::npos) {
      bool digits = false;
      for (const Token& u : toks) digits = digits || u.kind == Token::Digit;
      if (digits) return generalText(value);  // fractions ("# ?/?") are shown in decimal
    }
  bool anything = false;
  for (const Token& t : toks) anything = anything || t.kind != Token::Literal;
  // An empty section hides the value, as the sections of ";;;" do. One with quoted text alone goes
  // on and shows that text.
  if (!anything && parts[at].empty()) return "";
  return formatNumber(toks, value, autoMinus);
}

std::string generalText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "#NUM!" : "#NUM!";
  const double a = std::fabs(value);
  // Whole numbers keep all their digits here; "%.15g" would turn 1234567890123456 into a rounded
  // exponent form.
  if (a == std::floor(a) && a < kExact) return valueText(value);
  char buffer[64];
  if (a >= 1e15 || a < 1e-9) {
    std::snprintf(buffer, sizeof buffer, "%.14E", value);
    std::string text = buffer;  // "1.50000000000000E+20"
    const std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e), exp = text.substr(e + 1);
    // Zero has returned above, so the first digit isn't 0 and the mantissa can't become empty.
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    if (mantissa.back() == '.') mantissa.pop_back();
    const char sign = exp[0];
    exp.erase(0, 1);
    // Drops leading zeros but leaves at least two digits: "020" becomes "20", and "100" stays.
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 2));
    return mantissa + "E" + sign + exp;
  }
  // Fifteen digits hide binary noise: 0.1 + 0.2 shows as 0.3, where valueText() gives
  // 0.30000000000000004.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string valueText(double value) {
  char buffer[64];
  if (value == std::floor(value) && std::fabs(value) < kExact) {
    // Written as an integer because to_chars picks the shortest form for a double, which for
    // 100000 is "1e+05".
    const auto n = static_cast<std::int64_t>(value);
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
  }
  // The shortest text that reads back as the same double. to_chars adds no closing zero byte, so
  // its end pointer bounds the string.
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string dateValueText(double serial, bool excelCalendar) {
  const When w = whenOf(serial, 1000, excelCalendar);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", w.year, w.month, w.day);
  std::string text = buffer;
  // A time of midnight is left out: 45292 gives 2024-01-01, and 45292.5 gives 2024-01-01 12:00:00.
  if (w.hour || w.minute || w.second) {
    std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", w.hour, w.minute, w.second);
    text += buffer;
  }
  return text;
}

std::optional<mdb::CivilTime> dateValueOf(double serial, bool excelCalendar) {
  const When w = whenOf(serial, 1000, excelCalendar);
  mdb::CivilTime t;
  t.date = std::chrono::year{w.year} / std::chrono::month{static_cast<unsigned>(w.month)} /
           std::chrono::day{static_cast<unsigned>(w.day)};
  // Excel's days 0 and 60 are in no real calendar and end here with no value, though
  // dateValueText() still writes them out.
  if (!t.date.ok()) return std::nullopt;
  // Seconds since midnight: 18:30:15 gives 66615.
  t.seconds = (w.hour * 60 + w.minute) * 60 + w.second;
  return t;
}

}  // namespace examdb::sheet
