// examdb convert: a new Access 2002-2003 (Jet 4) bank holding every user table of another.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/options.h"
#include "tools/examdb/progress.h"

namespace examdb {
namespace {

// Days from 1899-12-30, the start of Jet's dates, to the proleptic Gregorian y-m-d.
std::int64_t daysFromJetEpoch(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;  // 1970-01-01 is day 25569
}

// An extended date/time ("2021-06-14 22:45:12.3456789", years 1 to 9999, 100 ns) as Jet's
// DateTime: a double of days since 1899-12-30 whose fraction is the time of day (before
// that day the whole part counts back and the fraction still counts forward in magnitude,
// as Jet stores them). Jet's dates run from 100-01-01 to 9999-12-31: an earlier one is
// refused (nullopt). Within that range the double nearest the value is taken: the time
// changes by at most half the double's step at that date, under 1 microsecond today and
// under 20 microseconds in the year 9999, which is all a DateTime keeps.
std::optional<mdb::DateTime> extendedToJet(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
    throw std::runtime_error("'" + text + "' is not an extended date and time.");
  std::int64_t ticks = 0;  // of 100 ns within the second
  if (text.size() > static_cast<std::size_t>(used)) {
    std::string fraction = text.substr(static_cast<std::size_t>(used));
    if (fraction[0] != '.' || fraction.size() > 8 ||
        fraction.find_first_not_of("0123456789", 1) != std::string::npos)
      throw std::runtime_error("'" + text + "' is not an extended date and time.");
    fraction.resize(8, '0');
    ticks = std::stoll(fraction.substr(1));
  }
  if (y < 100) return std::nullopt;
  const std::int64_t day = daysFromJetEpoch(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const std::int64_t inDay = ((h * 60 + mi) * 60 + s) * 10'000'000LL + ticks;
  const double fraction = static_cast<double>(inDay) / 864'000'000'000.0;
  const auto whole = static_cast<double>(day);
  return mdb::DateTime{day < 0 ? whole - fraction : whole + fraction};
}

// How a source column's values reach the new bank.
struct ColumnMap {
  int target = -1;  // position in the new table; -1: left out
  mdb::Kind from = mdb::Kind::Text;
};

// The new table for `def`, and where each of its columns goes. Columns Jet 4 has no kind
// for are left out, each named in a warning on stderr, and so is an index over one.
mdb::NewTable newTableFor(const mdb::TableDef& def, std::vector<ColumnMap>& map) {
  mdb::NewTable t;
  t.name = def.name;
  map.assign(def.columns.size(), {});
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const mdb::Column& c = def.columns[i];
    map[i].from = c.kind;
    mdb::NewColumn n;
    n.name = c.name;
    n.kind = c.kind;
    switch (c.kind) {
      case mdb::Kind::Complex:
        std::fprintf(stderr,
                     "warning: table '%s': column '%s' (attachments, or several values in one "
                     "field) is left out: an Access 2002-2003 database cannot hold it\n",
                     def.name.c_str(), c.name.c_str());
        continue;
      case mdb::Kind::Binary:
        if (!c.updatable) {  // a kind newer than ACE's, read as its bytes
          std::fprintf(stderr,
                       "warning: table '%s': column '%s' is of a kind this program does not "
                       "know, and is left out\n",
                       def.name.c_str(), c.name.c_str());
          continue;
        }
        if (c.length < 1 || c.length > 255) {
          n.kind = mdb::Kind::Ole;
        } else {
          n.length = c.length;
          n.fixedLength = c.fixed;
        }
        break;
      case mdb::Kind::Text:
        n.length = c.length < 1 || c.length > 255 ? 255 : c.length;
        break;
      case mdb::Kind::Numeric:
        n.precision = c.precision;
        n.scale = c.scale;
        break;
      case mdb::Kind::BigInt:  // 19 digits hold every 64-bit integer
        n.kind = mdb::Kind::Numeric;
        n.precision = 19;
        n.scale = 0;
        break;
      case mdb::Kind::ExtendedDateTime:
        n.kind = mdb::Kind::DateTime;
        break;
      default:
        break;
    }
    n.autoNumber = c.autoNumber && c.kind == mdb::Kind::Long;
    map[i].target = static_cast<int>(t.columns.size());
    t.columns.push_back(std::move(n));
  }
  for (const mdb::Index& x : def.indexes) {
    if (x.foreignKey) continue;  // a relationship's, holding no keys of its own
    mdb::NewIndex n{x.name, {}, x.primaryKey, x.unique, x.ignoreNulls};
    for (const mdb::IndexColumn& ic : x.columns) {
      if (map.at(ic.column).target < 0) {
        std::fprintf(stderr, "warning: table '%s': index '%s' is left out with column '%s'\n",
                     def.name.c_str(), x.name.c_str(), def.columns[ic.column].name.c_str());
        n.columns.clear();
        break;
      }
      n.columns.push_back({static_cast<std::size_t>(map[ic.column].target), ic.ascending});
    }
    if (!n.columns.empty()) t.indexes.push_back(std::move(n));
  }
  return t;
}

// Takes the rows of a source table and appends each to the new table as it comes.
class CopySink : public mdb::TableSink {
 public:
  CopySink(const mdb::TableDef& def, const std::vector<ColumnMap>& map, mdb::TableWrite& into,
           Progress& progress, std::size_t& copied)
      : def_(def), map_(map), into_(into), progress_(progress), copied_(copied) {}

  void start(const mdb::TableDef&) override {}
  void null(std::size_t) override {}
  void text(std::size_t column, std::string_view utf8) override {
    if (const int to = map_[column].target; to >= 0)
      row_.push_back({static_cast<std::size_t>(to), mdb::Value(std::string(utf8))});
  }
  void value(std::size_t column, const mdb::Value& v) override {
    const int to = map_[column].target;
    if (to < 0) return;
    if (map_[column].from != mdb::Kind::ExtendedDateTime) {
      row_.push_back({static_cast<std::size_t>(to), v});
      return;
    }
    const std::string* text = v.as<std::string>();
    const std::optional<mdb::DateTime> date = text ? extendedToJet(*text) : std::nullopt;
    if (!date)
      throw std::runtime_error(
          "Table '" + def_.name + "', column '" + def_.columns[column].name + "', row " +
          std::to_string(rows_ + 1) + ": the date " + (text ? *text : v.toText()) +
          " lies before the year 100, and an Access 2002-2003 database holds dates from "
          "100-01-01 to 9999-12-31 only; nothing was converted.");
    // Set in place: g++ 12 takes a braced Assignment of a date for a half-made vector.
    mdb::Assignment& a = row_.emplace_back();
    a.column = static_cast<std::size_t>(to);
    a.value = mdb::Value(*date);
  }
  void endRow() override {
    try {
      into_.append(row_, mdb::GivenAutoNumbers::Kept);
    } catch (const mdb::Error& e) {
      throw mdb::Error(e.kind(), "Table '" + def_.name + "', row " + std::to_string(rows_ + 1) +
                                     ": " + e.what() + " Nothing was converted.");
    }
    row_.clear();
    ++rows_;
    ++copied_;
    progress_.show(copied_, copied_);
  }

 private:
  const mdb::TableDef& def_;
  const std::vector<ColumnMap>& map_;
  mdb::TableWrite& into_;
  Progress& progress_;
  std::size_t& copied_;
  std::vector<mdb::Assignment> row_;
  std::size_t rows_ = 0;
};

}  // namespace

int convertBank(Args args) {
  const ParsedArgs a(args, {}, 2);
  const std::string& source = a[0];
  const std::string& target = a[1];
  // Refused before the source is read: a new bank never takes the place of a file.
  std::error_code ec;
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
    throw mdb::Error(
        mdb::ErrorKind::Exists,
        "'" + target + "' exists already; convert makes a new file and never replaces one.");

  const std::shared_ptr<mdb::Database> db = mdb::Database::open(source);
  std::vector<mdb::TableDef> defs;
  std::vector<std::vector<ColumnMap>> maps;
  std::vector<mdb::NewTable> tables;
  std::uint64_t total = 0;
  for (const std::string& name : db->tableNames()) {
    defs.push_back(db->table(name));
    maps.emplace_back();
    tables.push_back(newTableFor(defs.back(), maps.back()));
    total += defs.back().rowCount;
  }

  // Every row goes in within the write that makes the bank, before it takes its name: a
  // failure part way leaves nothing behind.
  std::size_t copied = 0;
  Progress progress("converting", total);
  mdb::Database::create(target, tables, [&](mdb::DatabaseWrite& write) {
    for (std::size_t t = 0; t < defs.size(); ++t) {
      CopySink sink(defs[t], maps[t], write.table(defs[t].name), progress, copied);
      db->readTable(defs[t].name, sink);
    }
  });
  progress.done();
  std::printf("%zu tables, %zu rows converted into %s\n", tables.size(), copied, target.c_str());
  return 0;
}

}  // namespace examdb
