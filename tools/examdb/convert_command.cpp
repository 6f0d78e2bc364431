// examdb convert: a new Access 2002-2003 (Jet 4) bank holding every user table of another.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mdb/carry.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/words.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/options.h"
#include "tools/examdb/progress.h"
#include "tools/examdb/text_out.h"

namespace examdb {
namespace {

// What a first reading of a table finds that its new definition depends on.
struct Survey {
  std::vector<std::uint8_t> whole, fraction;  // calculated decimals: the most digits seen
};

// Reads the values of the columns `survey` asks about: the decimals a calculated column
// holds, whose digits its definition does not record.
class SurveySink : public mdb::TableSink {
 public:
  SurveySink(Survey& survey, std::vector<bool> calculatedDecimal)
      : s_(survey), decimal_(std::move(calculatedDecimal)) {}
  void start(const mdb::TableDef&) override {}
  void endRow() override {}
  void null(std::size_t) override {}
  void text(std::size_t, std::string_view) override {}
  void value(std::size_t column, const mdb::Value& v) override {
    if (!decimal_[column] || !v.as<mdb::Decimal>()) return;
    const std::string t = v.toText();
    std::string_view digits = t;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    std::size_t whole = point == std::string_view::npos ? digits.size() : point;
    std::size_t fraction = point == std::string_view::npos ? 0 : digits.size() - point - 1;
    while (fraction > 0 && digits[point + fraction] == '0') --fraction;
    while (whole > 1 && digits[0] == '0') --whole, digits.remove_prefix(1);
    s_.whole[column] =
        std::max(s_.whole[column], static_cast<std::uint8_t>(std::min<std::size_t>(whole, 28)));
    s_.fraction[column] = std::max(s_.fraction[column],
                                   static_cast<std::uint8_t>(std::min<std::size_t>(fraction, 28)));
  }

 private:
  Survey& s_;
  std::vector<bool> decimal_;
};

// Reads the table once where its new definition depends on its values.
Survey survey(mdb::Database& db, const mdb::TableDef& def) {
  Survey s;
  const std::size_t n = def.columns.size();
  s.whole.assign(n, 0);
  s.fraction.assign(n, 0);
  std::vector<bool> decimal(n, false);
  bool needed = false;
  for (std::size_t i = 0; i < n; ++i)
    if (def.columns[i].calculated && def.columns[i].kind == mdb::Kind::Numeric)
      needed = decimal[i] = true;
  if (!needed) return s;
  SurveySink sink(s, std::move(decimal));
  db.readTable(def.name, sink);
  return s;
}

// How a source column's values reach the new bank.
struct ColumnMap {
  int target = -1;  // position in the new table; -1: left out
  mdb::Kind from = mdb::Kind::Text;
  int roundTo = -1;  // a calculated decimal's digits after the point in the new column
};

// The new table for `def`, and where each of its columns goes. Columns Jet 4 has no kind
// for are left out, each named in a warning on stderr, and so is an index over one.
mdb::NewTable newTableFor(const mdb::TableDef& def, const Survey& found,
                          std::vector<ColumnMap>& map) {
  mdb::NewTable t;
  t.name = def.name;
  map.assign(def.columns.size(), {});
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const mdb::Column& c = def.columns[i];
    map[i].from = c.kind;
    mdb::CarriedColumn carried = mdb::carryColumn(c);
    if (carried.fate == mdb::CarriedColumn::Fate::NotInJet4) {
      std::fprintf(stderr,
                   tr_("warning: table '%s': column '%s' (attachments, or several values in one "
                       "field) is left out: an Access 2002-2003 database cannot hold it\n"),
                   def.name.c_str(), c.name.c_str());
      continue;
    }
    if (carried.fate == mdb::CarriedColumn::Fate::UnknownKind) {
      std::fprintf(stderr,
                   tr_("warning: table '%s': column '%s' is of a kind this program does not "
                       "know, and is left out\n"),
                   def.name.c_str(), c.name.c_str());
      continue;
    }
    mdb::NewColumn& n = carried.column;
    if (c.kind == mdb::Kind::Numeric && c.calculated) {
      // Access keeps each computed decimal at a scale of its own: the new column takes
      // the most digits seen on either side of the point, within Jet 4's 28, and where
      // both sides need more the values are rounded, as a warning says.
      constexpr int kDigits = mdb::kJet4DecimalDigits;
      const int whole = std::max<int>(1, found.whole[i]);
      const int fraction = std::min<int>(found.fraction[i], kDigits - std::min(whole, kDigits));
      n.precision = static_cast<std::uint8_t>(std::min(kDigits, whole + fraction));
      n.scale = static_cast<std::uint8_t>(fraction);
      map[i].roundTo = fraction;
      if (fraction < found.fraction[i])
        std::fprintf(stderr,
                     tr_("warning: table '%s': the values of calculated column '%s' are rounded "
                         "to %d digits after the point: a decimal column of Access 2002-2003 "
                         "holds 28 digits, and its values need %d before the point and %d "
                         "after it\n"),
                     def.name.c_str(), c.name.c_str(), fraction, whole, found.fraction[i]);
    }
    map[i].target = static_cast<int>(t.columns.size());
    t.columns.push_back(std::move(n));
  }
  for (const mdb::Index& x : def.indexes) {
    if (x.foreignKey) continue;  // a relationship's, holding no keys of its own
    mdb::NewIndex n{x.name, {}, x.primaryKey, x.unique, x.ignoreNulls};
    for (const mdb::IndexColumn& ic : x.columns) {
      if (map.at(ic.column).target < 0) {
        std::fprintf(stderr, tr_("warning: table '%s': index '%s' is left out with column '%s'\n"),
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
    if (const mdb::Decimal* d = v.as<mdb::Decimal>(); d && map_[column].roundTo >= 0) {
      row_.push_back(
          {static_cast<std::size_t>(to),
           mdb::Value(mdb::roundedTo(*d, static_cast<std::uint8_t>(map_[column].roundTo)))});
      return;
    }
    const std::optional<mdb::Value> carried = mdb::carryValue(map_[column].from, v);
    if (!carried)
      throw std::runtime_error(
          mdb::words(tr_("Table '%s', column '%s', row %s: the date %s lies before the year 100, "
                         "and an Access 2002-2003 database holds dates from 100-01-01 to "
                         "9999-12-31 only; nothing was converted."),
                     def_.name.c_str(), def_.columns[column].name.c_str(),
                     std::to_string(rows_ + 1).c_str(), v.toText().c_str()));
    // Set in place: g++ 12 takes a braced Assignment of a date for a half-made vector.
    mdb::Assignment& a = row_.emplace_back();
    a.column = static_cast<std::size_t>(to);
    a.value = *carried;
  }
  void endRow() override {
    try {
      into_.append(row_, mdb::GivenAutoNumbers::Kept);
    } catch (const mdb::Error& e) {
      throw mdb::Error(e.kind(),
                       mdb::words(tr_("Table '%s', row %s: %s Nothing was converted."),
                                  def_.name.c_str(), std::to_string(rows_ + 1).c_str(), e.what()));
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
        mdb::words(tr_("'%s' exists already; convert makes a new file and never replaces one."),
                   target.c_str()));

  const std::shared_ptr<mdb::Database> db = mdb::Database::open(source);
  std::vector<mdb::TableDef> defs;
  std::vector<std::vector<ColumnMap>> maps;
  std::vector<mdb::NewTable> tables;
  std::uint64_t total = 0;
  for (const std::string& name : db->tableNames()) {
    defs.push_back(db->table(name));
    maps.emplace_back();
    tables.push_back(newTableFor(defs.back(), survey(*db, defs.back()), maps.back()));
    total += defs.back().rowCount;
  }

  // Every row goes in within the write that makes the bank, before it takes its name: a
  // failure part way leaves nothing behind.
  std::size_t copied = 0;
  Progress progress(tr_("converting"), total);
  mdb::Database::create(target, tables, [&](mdb::DatabaseWrite& write) {
    for (std::size_t t = 0; t < defs.size(); ++t) {
      CopySink sink(defs[t], maps[t], write.table(defs[t].name), progress, copied);
      db->readTable(defs[t].name, sink);
    }
  });
  progress.done();
  // TRANSLATORS: the %s is "N rows", from the next entry.
  std::printf(trn_("%zu table, %s converted into %s\n", "%zu tables, %s converted into %s\n",
                   tables.size()),
              tables.size(), mdb::words(trn_("%zu row", "%zu rows", copied), copied).c_str(),
              target.c_str());
  return 0;
}

}  // namespace examdb
