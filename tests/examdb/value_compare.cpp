// Values as mdbtools and examdb print them, compared where the two tools format a kind
// differently.
#include "tests/examdb/value_compare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace examdb_test {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The tables mdb-tables lists that examdb leaves out, as Access does: mdbtools 1.0 lists
// MSysCompactError, which Access makes in ACE files with no system flag; Access keeps
// every object named MSys... as a system object.
bool hiddenByAccess(const std::string& table) {
  return table.rfind("MSys", 0) == 0;
}

// A field for a failure message, with bytes outside printable ASCII escaped.
std::string shown(const Field& f) {
  if (f.isNull()) return "null";
  std::string out = "'";
  for (char ch : f.text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out + "'";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// A decimal without its redundant zeros, so "1", "1.0000" and "+1.0" compare equal.
std::string canonicalDecimal(std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text.assign(1, '0');
  return text;
}

// The five bytes that code page 1252 leaves undefined (0x81, 0x8d, 0x8f, 0x90, 0x9d)
// become U+0081... in examdb, as Windows maps them, so nothing is lost; mdbtools writes
// "?" for each. Everything else must match exactly.
bool sameJet3Text(const std::string& oracle, const std::string& ours) {
  std::size_t i = 0, j = 0;
  while (i < oracle.size() && j < ours.size()) {
    const auto b0 = static_cast<unsigned char>(ours[j]);
    if (oracle[i] == '?' && b0 == 0xC2 && j + 1 < ours.size()) {
      const auto b1 = static_cast<unsigned char>(ours[j + 1]);
      if (b1 == 0x81 || b1 == 0x8D || b1 == 0x8F || b1 == 0x90 || b1 == 0x9D) {
        ++i;
        j += 2;
        continue;
      }
    }
    if (oracle[i] != ours[j]) return false;
    ++i;
    ++j;
  }
  return i == oracle.size() && j == ours.size();
}

std::string withoutHyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

std::string unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return text;
}

// Whether the oracle's text and ours say the same value of a column of `kind`. Where the
// tools format a kind differently the comparison normalises, for the reason given.
bool sameValue(mdb::Kind kind, const Field& oracle, const Field& ours) {
  // mdbtools 1.0 writes an empty text unquoted, as it writes a null; examdb quotes it.
  if (oracle.isNull() && !ours.isNull() && ours.text.empty() &&
      (kind == mdb::Kind::Text || kind == mdb::Kind::Memo))
    return true;
  if (oracle.isNull() || ours.isNull()) return oracle.isNull() == ours.isNull();
  if (oracle.text == ours.text) return true;
  double a = 0, b = 0;
  switch (kind) {
    case mdb::Kind::Single:
      // mdbtools prints a float with fewer significant digits than the shortest form
      // that reads back to the same float, which examdb writes.
      return parseNumber(oracle.text, a) && parseNumber(ours.text, b) &&
             std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
    case mdb::Kind::Double:
      // mdbtools prints doubles with a fixed number of significant digits; examdb the
      // shortest form that reads back exactly.
      return parseNumber(oracle.text, a) && parseNumber(ours.text, b) &&
             std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
    case mdb::Kind::Numeric:
    case mdb::Kind::Currency:
      // mdbtools writes a decimal with or without its scale's trailing zeros.
      return canonicalDecimal(oracle.text) == canonicalDecimal(ours.text);
    case mdb::Kind::Binary:
    case mdb::Kind::Ole:
      // mdbtools writes upper-case hex digits, examdb lower-case.
      return lower(oracle.text) == lower(ours.text);
    case mdb::Kind::ReplicationId:
      // mdbtools' -b hex also applies to replication ids: it writes the hex of their text
      // form, examdb the text form itself. mdbtools 1.0 also leaves out the last hyphen
      // ("{8E39276A-BCA8-4AC4-891E49911D8438DD}"), so hyphens are not compared.
      return withoutHyphens(lower(unhex(oracle.text))) == withoutHyphens(lower(ours.text));
    case mdb::Kind::DateTime:
      // mdbtools 1.0 cannot show dates before 1900 and writes the non-date
      // "1900-01-00 00:00:00" for all of them; any date before 1900 matches that.
      return oracle.text == "1900-01-00 00:00:00" && ours.text < "1900-01-01";
    case mdb::Kind::Text:
    case mdb::Kind::Memo:
      return sameJet3Text(oracle.text, ours.text);
    default:
      return false;
  }
}

// Columns whose values mdbtools 1.0 does not read, so that the comparison passes over
// them (tests/mdb/ace_test.cpp holds them to the values Jackcess, Access's independent
// reader and writer, documents): a calculated column's value, which it shows with the
// wrapping Access stores around it (as bytes of the stored kind); a complex column, of
// which it shows the key into the hidden table where examdb gives the values; an extended
// date/time and a BIGINT, which it leaves empty; a kind newer than ACE's, which it leaves
// empty and examdb shows as its bytes (a Binary no one may write).
bool newerKind(const mdb::Column& c) {
  return c.kind == mdb::Kind::Binary && !c.updatable;
}
bool oracleReads(const mdb::Column& c) {
  return !c.calculated && c.kind != mdb::Kind::Complex && c.kind != mdb::Kind::ExtendedDateTime &&
         c.kind != mdb::Kind::BigInt && !newerKind(c);
}

}  // namespace examdb_test
