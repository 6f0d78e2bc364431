/*
 * Fits columns and their values to what a Jet 4 table can hold. carryColumn picks the new column's
 * kind and size or reports why there is none, and carryValue converts a value given the source
 * column's kind, not the new one.
 */
#include "mdb/carry.h"

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {

CarriedColumn carryColumn(const Column& c) {
  CarriedColumn out;
  NewColumn& n = out.column;
  n.name = c.name;
  n.kind = c.kind;
  switch (c.kind) {
    case Kind::Complex:
      out.fate = CarriedColumn::Fate::NotInJet4;
      return out;
    case Kind::Binary:
      if (!c.updatable) {  // a kind newer than ACE's, read as its bytes
        out.fate = CarriedColumn::Fate::UnknownKind;
        return out;
      }
      // A length that a short binary column cannot have turns the column into a long value.
      if (c.length < 1 || c.length > 255) {
        n.kind = Kind::Ole;
      } else {
        n.length = c.length;
        n.fixedLength = c.fixed;
      }
      break;
    case Kind::Text:
      n.length = c.length < 1 || c.length > 255 ? 255 : c.length;
      break;
    case Kind::Numeric:
      n.precision = c.precision;
      n.scale = c.scale;
      break;
    case Kind::BigInt:  // 19 digits hold every 64-bit integer
      n.kind = Kind::Numeric;
      n.precision = 19;
      n.scale = 0;
      break;
    case Kind::ExtendedDateTime:
      n.kind = Kind::DateTime;
      break;
    default:
      break;
  }
  // Tests the source kind, so a BigInt auto-number arrives as a plain Numeric.
  n.autoNumber = c.autoNumber && c.kind == Kind::Long;
  return out;
}

std::optional<Value> carryValue(Kind from, const Value& v) {
  if (from != Kind::ExtendedDateTime) return v;
  std::optional<CivilTime> t;
  if (const ExtendedDate* d = v.as<ExtendedDate>()) {
    t = d->time;
  } else if (const std::string* text = v.as<std::string>();
             text && text->find(':') != std::string::npos) {
    t = parseCivilTime(*text);
  }
  if (!t) throw Error(words(tr_("'%s' is not an extended date and time."), v.toText().c_str()));
  // Year 99 gives nullopt, which tells the caller the date has no DateTime form; year 100 is
  // converted. Unreadable values throw instead.
  if (static_cast<int>(t->date.year()) < 100) return std::nullopt;
  return std::optional<Value>(std::in_place, DateTime{jetDays(*t)});
}

}  // namespace mdb
