/*
 * Translates between the server's column types and a bank's, both ways. On the way in, columnFor
 * chooses a bank kind for a server type, describedColumn gives that column its lengths and flags,
 * and valueFor reads the server's text as a value of a kind. On the way out, serverType names the
 * column's type, while parameterText and the COPY functions write values. The switches depend on
 * each other: a kind chosen by columnFor needs a matching reading in valueFor and a length in
 * describedColumn.
 */
#include "pgsource/types.h"

#include <cstdlib>

#include "mdb/error.h"
#include "mdb/words.h"

namespace pgsource {

mdb::NewColumn columnFor(std::string name, Oid type, int mod, bool identity) {
  mdb::NewColumn c;
  c.name = std::move(name);
  switch (type) {
    case kBool:
      c.kind = mdb::Kind::Boolean;
      break;
    case kInt2:
      c.kind = mdb::Kind::Integer;
      break;
    case kInt4:
      c.kind = mdb::Kind::Long;
      // Only this type keeps the auto-number flag; an identity column of another integer type
      // comes out as a plain number.
      c.autoNumber = identity;
      break;
    case kInt8:  // Jet 4 has no 64-bit integer: a decimal of 19 digits holds every one
      c.kind = mdb::Kind::Numeric;
      c.precision = 19;
      c.scale = 0;
      break;
    case kFloat4:
      c.kind = mdb::Kind::Single;
      break;
    case kFloat8:
      c.kind = mdb::Kind::Double;
      break;
    case kDate:
    case kTimestamp:
      c.kind = mdb::Kind::DateTime;
      break;
    case kBytea:
      c.kind = mdb::Kind::Ole;
      break;
    case kUuid:
      c.kind = mdb::Kind::ReplicationId;
      break;
    case kNumeric: {
      // A numeric's modifier is precision * 65536 + scale, plus 4. For numeric(10,2) it is 655366:
      // less 4, the high half gives 10 and the low half 2. Below 4 none was declared, and p = 0
      // leads to Double.
      const int p = mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 0;
      const int sc = mod >= 4 ? (mod - 4) & 0xffff : 0;
      // Must come before the range test, which 19 also passes; otherwise a Currency column would
      // return as a Numeric.
      if (p == 19 && sc == 4) {
        c.kind = mdb::Kind::Currency;  // as a Currency column went to the server
      } else if (p >= 1 && p <= 28) {
        c.kind = mdb::Kind::Numeric;
        c.precision = static_cast<std::uint8_t>(p);
        c.scale = static_cast<std::uint8_t>(sc);
      } else {
        c.kind = mdb::Kind::Double;  // no precision given, or more than Jet 4 holds
      }
      break;
    }
    case kName:
      c.kind = mdb::Kind::Text;
      c.length = 63;
      break;
    case kVarchar:
    case kBpchar:
      // The modifier is the declared length plus 4: varchar(50) arrives as 54. A length of 255
      // still fits Text; 256, or no length at all, falls through to Memo.
      if (mod > 4 && mod - 4 <= 255) {
        c.kind = mdb::Kind::Text;
        c.length = static_cast<std::uint16_t>(mod - 4);
        break;
      }
      [[fallthrough]];
    default:
      c.kind = mdb::Kind::Memo;  // text, and any other type (money, json) as its text form
  }
  return c;
}

// ServerTable::definition() passes `identity` as true for generated columns too, so both kinds are
// shown as not updatable, and as nullable even when the server says NOT NULL.
mdb::Column describedColumn(const mdb::NewColumn& n, bool identity, bool notNull) {
  mdb::Column c;
  c.name = n.name;
  c.kind = n.kind;
  c.autoNumber = n.autoNumber;
  c.updatable = !identity;
  c.nullable = !notNull || identity;  // an auto-number is given, as in a bank
  c.precision = n.precision;
  c.scale = n.scale;
  switch (n.kind) {
    case mdb::Kind::Boolean:
      c.length = 1;
      break;
    case mdb::Kind::Integer:
      c.length = 2;
      break;
    case mdb::Kind::Long:
    case mdb::Kind::Single:
      c.length = 4;
      break;
    case mdb::Kind::Double:
    case mdb::Kind::DateTime:
    case mdb::Kind::Currency:
      c.length = 8;
      break;
    case mdb::Kind::ReplicationId:
      c.length = 16;
      break;
    case mdb::Kind::Numeric:
      c.length = 17;
      break;
    case mdb::Kind::Text:
      c.length = n.length;
      break;
    default:
      c.length = 0;
  }
  c.fixed = n.kind != mdb::Kind::Text && n.kind != mdb::Kind::Memo && n.kind != mdb::Kind::Ole &&
            n.kind != mdb::Kind::Binary;
  return c;
}

// A type outside the list, such as json, gives false. The list doesn't follow columnFor's kinds:
// text is in it, though it becomes a Memo just as json does.
bool typedCompare(Oid type) {
  switch (type) {
    case kBool:
    case kBytea:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kFloat4:
    case kFloat8:
    case kBpchar:
    case kVarchar:
    case kDate:
    case kTimestamp:
    case kNumeric:
    case kUuid:
      return true;
    default:
      return false;
  }
}

// Takes the server's text output for one value that isn't null: there is no null result here, and
// an empty string is read as text. Text that does not fit the kind throws, with the value and
// column named in the message.
mdb::Value valueFor(mdb::Kind kind, std::string_view s, std::string_view column) {
  const auto cannot = [&]() -> mdb::Error {
    return mdb::Error(
        mdb::ErrorKind::Other,
        mdb::words(tr_("The value '%s' of the column '%s' is not one a question bank can hold."),
                   std::string(s).c_str(), std::string(column).c_str()));
  };
  const auto parsed = [&](mdb::Kind k, std::string_view text) {
    if (auto v = mdb::Value::parse(k, text)) return *v;
    throw cannot();
  };
  switch (kind) {
    case mdb::Kind::Boolean:
      // The server writes a boolean as "t" or "f"; anything but "t" reads as false, without an
      // error.
      return s == "t";
    case mdb::Kind::Integer:
    case mdb::Kind::Long:
    case mdb::Kind::Currency:
    case mdb::Kind::Numeric:
      return parsed(kind, s);
    case mdb::Kind::Single:
    case mdb::Kind::Double:
      if (auto v = mdb::Value::parse(kind, s)) return *v;
      // NaN and Infinity, which a float column holds and a bank's double does too
      if (s == "NaN" || s == "Infinity" || s == "-Infinity")
        return std::strtod(std::string(s).c_str(), nullptr);
      throw cannot();
    case mdb::Kind::DateTime:
      // Read as the engine reads a date's text; infinity and years BC are no bank's dates.
      if (const auto time = mdb::parseCivilTime(s)) return mdb::DateTime{mdb::jetDays(*time)};
      throw cannot();
    case mdb::Kind::Ole:  // bytea's "\x" and hex digit pairs
      // "\x4142" is parsed as "4142"; text without the lead is parsed whole.
      return parsed(kind, s.substr(s.starts_with("\\x") ? 2 : 0));
    case mdb::Kind::ReplicationId: {
      // Not "{" + std::string(s): g++ 12 misreads a literal prepended to a temporary as an
      // overlapping copy (-Wrestrict, its bug 105329).
      std::string braced(1, '{');
      braced.append(s).push_back('}');
      return braced;
    }
    default:
      return std::string(s);
  }
}

// Text for a statement's parameter, where nullopt stands for SQL null and so stays apart from an
// empty string. Bytes need the "\x" lead for the server to read the digits as hex.
std::optional<std::string> parameterText(const mdb::Value& v) {
  if (v.isNull()) return std::nullopt;
  if (const bool* b = v.as<bool>()) return std::string(*b ? "true" : "false");
  if (v.as<mdb::Bytes>()) return "\\x" + v.toText();
  return v.toText();
}

// Not an exact inverse of columnFor: a Byte comes back as Integer, Binary as Ole, and BigInt as a
// Numeric of 19 digits. A length or precision of 0 counts as not given and takes the default.
std::string serverType(mdb::Kind kind, std::uint16_t length, std::uint8_t precision,
                       std::uint8_t scale) {
  switch (kind) {
    case mdb::Kind::Boolean:
      return "boolean";
    case mdb::Kind::Byte:
    case mdb::Kind::Integer:
      return "smallint";
    case mdb::Kind::Long:
      return "integer";
    case mdb::Kind::BigInt:
      return "bigint";
    case mdb::Kind::Currency:
      return "numeric(19,4)";
    case mdb::Kind::Single:
      return "real";
    case mdb::Kind::Double:
      return "double precision";
    case mdb::Kind::DateTime:
    case mdb::Kind::ExtendedDateTime:
      return "timestamp";
    case mdb::Kind::Binary:
    case mdb::Kind::Ole:
      return "bytea";
    case mdb::Kind::Text:
      return "varchar(" + std::to_string(length ? length : 255) + ")";
    case mdb::Kind::ReplicationId:
      return "uuid";
    case mdb::Kind::Numeric:
      return "numeric(" + std::to_string(precision ? precision : 18) + "," + std::to_string(scale) +
             ")";
    case mdb::Kind::Memo:
    case mdb::Kind::Complex:
      return "text";
  }
  return "text";
}

// In COPY's text format a tab ends a column, a line break ends a row and a backslash starts an
// escape, so a raw one would shift or split the data. Doubling the backslash also keeps a value
// spelt "\N" from being read as null.
void appendCopyText(std::string& out, std::string_view s) {
  for (const char ch : s) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += ch;
    }
  }
}

// Writes the value alone; the tab between columns and the row's line break are the caller's to
// add. The null mark goes out unescaped, since appendCopyText would turn it into ordinary text.
void appendCopyValue(std::string& out, const mdb::Value& v, mdb::Kind kind) {
  if (v.isNull()) {
    out += "\\N";
  } else if (const bool* b = v.as<bool>()) {
    out += *b ? "t" : "f";
  } else if (v.as<mdb::Bytes>()) {
    // Two backslashes reach the stream: COPY reads them as one, which leaves bytea its "\x" lead.
    // Bytes 41 42 go out as \\x4142, where parameterText, with no COPY layer to undo, writes
    // \x4142.
    out += "\\\\x" + v.toText();
  } else {
    std::string text;
    v.appendText(text, kind);  // a Single as its own digits
    appendCopyText(out, text);
  }
}

}  // namespace pgsource
