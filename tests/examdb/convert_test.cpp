// examdb convert: each fixture bank made anew as Jet 4, then read back by mdbtools (its
// mdb-export), by the engine's reader and check, and by another reader's walk of every
// index from its root.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/examdb/value_compare.h"
#include "tests/writer/index_check.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

class Runtime : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
  void TearDown() override { mdb::stopRuntime(); }
};
const auto* const kRuntime = testing::AddGlobalTestEnvironment(new Runtime);

// Every ACE fixture and question bank, and every Jet 3 and Jet 4 fixture: their many column
// kinds, multi-column, descending and ignore-nulls indexes, and text keys of every
// character of Windows-1252 (jet3/testIndexCodesV1997.mdb).
std::vector<std::string> sources() {
  std::vector<std::string> out;
  for (const char* dir : {"ace", "banks", "jet4", "jet3"})
    for (const std::string& f : fixtureFiles(dir)) out.push_back(f);
  return out;
}

std::string caseName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.find('/')) + "_" + fixtureStem(info.param);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The new column of a source column: where it went, by name (a left-out one has none).
int columnOf(const mdb::TableDef& def, const std::string& name) {
  for (std::size_t i = 0; i < def.columns.size(); ++i)
    if (def.columns[i].name == name) return static_cast<int>(i);
  return -1;
}

// Seconds since 0001-01-01 of "YYYY-MM-DD hh:mm:ss[.fffffff]", the text of both dates.
double secondsOf(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &s) != 6) return NAN;
  y -= mo <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
  const long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

// Whether a source value and the converted one say the same, as the engine reads both:
// the kinds Jet 4 lacks as convert maps them.
bool carried(const mdb::Column& from, const mdb::Value& a, const mdb::Value& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  if (from.kind == mdb::Kind::BigInt) return b.toText() == a.toText();
  if (from.kind == mdb::Kind::ExtendedDateTime) {  // a double keeps a time to microseconds
    const mdb::DateTime* d = b.as<mdb::DateTime>();
    if (!d) return false;
    // Jet's day -1.25 is 1899-12-29 06:00: the whole part counts days, the fraction time.
    const double whole = std::trunc(d->days);
    const double seconds = (whole + secondsOf("1899-12-30 00:00:00") / 86400.0) * 86400.0 +
                           std::fabs(d->days - whole) * 86400.0;
    return std::fabs(secondsOf(a.toText()) - seconds) < 1e-4;
  }
  if (from.calculated && from.kind == mdb::Kind::Numeric) {  // rounded to Jet 4's 28 digits
    double x = 0, y = 0;
    return parseNumber(a.toText(), x) && parseNumber(b.toText(), y) &&
           std::fabs(x - y) <= 1e-15 * std::max(1.0, std::fabs(x));
  }
  return a == b;
}

// Rows of `expected` matched with rows of `actual` by `same`, in order first, then
// anywhere (mdbtools lists a row moved to another page where it now lies); each row used
// once. Returns the rows of `expected` without a match.
std::vector<std::size_t> unmatched(const std::vector<Row>& expected, const std::vector<Row>& actual,
                                   const std::function<bool(const Row&, const Row&)>& same) {
  std::vector<bool> used(actual.size(), false);
  std::vector<std::size_t> out;
  for (std::size_t r = 1; r < expected.size(); ++r) {
    bool found = r < actual.size() && same(expected[r], actual[r]);
    if (found) used[r] = true;
    for (std::size_t k = 1; k < actual.size() && !found; ++k)
      if (!used[k] && same(expected[r], actual[k])) used[k] = found = true;
    if (!found) out.push_back(r);
  }
  if (expected.size() != actual.size()) out.push_back(0);
  return out;
}

std::vector<Row> mdbExport(const std::string& file, const std::string& table) {
  const RunResult r = run({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b",
                           "hex", file, table});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return parseCsv(r.out);
}

class ConvertsWhole : public testing::TestWithParam<std::string> {};

TEST_P(ConvertsWhole, SameRowsIndexesAndAWholeFile) {
  const std::string source = fixture(GetParam());
  Scratch dir;
  const std::string target = dir / "chose.mdb";
  const std::string before = readBytes(source);

  const RunResult made = run({examdbProgram(), "convert", source, target});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(readBytes(source), before) << "the source changed";
  // Only what is left out is said on stderr, a warning a line.
  std::set<std::string> leftOut;  // "table/index" named in a warning
  for (const std::string& line : lines(made.err)) {
    EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
    const std::size_t t = line.find("table '"), i = line.find("index '");
    if (t != std::string::npos && i != std::string::npos)
      leftOut.insert(line.substr(t + 7, line.find('\'', t + 7) - t - 7) + "/" +
                     line.substr(i + 7, line.find('\'', i + 7) - i - 7));
  }
  std::vector<std::string> made_;
  for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
    made_.push_back(e.path().filename().string());
  EXPECT_EQ(made_, std::vector<std::string>{"chose.mdb"}) << "convert left more than the bank";

  EXPECT_EQ(mdb::Database::check(target), std::vector<std::string>{});
  EXPECT_EQ(writer_test::lostEntries(target), std::vector<std::string>{});

  const auto from = mdb::Database::open(source);
  const auto to = mdb::Database::open(target);
  EXPECT_EQ(to->format(), mdb::Format::Jet4);
  ASSERT_EQ(to->tableNames(), from->tableNames());
  const bool oracle = onPath("mdb-export");
  for (const std::string& table : from->tableNames()) {
    SCOPED_TRACE(table);
    const mdb::TableDef src = from->table(table), dst = to->table(table);
    // Columns: each in its place, but those Jet 4 cannot hold.
    std::vector<int> where;
    for (const mdb::Column& c : src.columns) {
      where.push_back(columnOf(dst, c.name));
      const bool dropped = c.kind == mdb::Kind::Complex || newerKind(c);
      EXPECT_EQ(where.back() < 0, dropped) << c.name;
    }
    // Indexes: each with its name, columns, order and flags, but those said to be left out
    // and a relationship's.
    for (const mdb::Index& x : src.indexes) {
      if (x.foreignKey || leftOut.count(table + "/" + x.name)) continue;
      auto same = std::find_if(dst.indexes.begin(), dst.indexes.end(),
                               [&](const mdb::Index& y) { return y.name == x.name; });
      ASSERT_NE(same, dst.indexes.end()) << "index " << x.name;
      EXPECT_EQ(same->primaryKey, x.primaryKey) << x.name;
      EXPECT_EQ(same->unique, x.unique) << x.name;
      EXPECT_EQ(same->ignoreNulls, x.ignoreNulls) << x.name;
      ASSERT_EQ(same->columns.size(), x.columns.size()) << x.name;
      for (std::size_t k = 0; k < x.columns.size(); ++k) {
        EXPECT_EQ(static_cast<int>(same->columns[k].column), where[x.columns[k].column]);
        EXPECT_EQ(same->columns[k].ascending, x.columns[k].ascending);
      }
    }

    // Rows as the engine reads both: the same, in the same order.
    const auto a = from->openTable(table);
    const auto b = to->openTable(table);
    ASSERT_EQ(b->size(), a->size());
    for (std::size_t r = 0; r < a->size(); ++r, a->moveNext(), b->moveNext())
      for (std::size_t c = 0; c < src.columns.size(); ++c)
        if (where[c] >= 0) {
          const mdb::Value x = a->value(c), y = b->value(static_cast<std::size_t>(where[c]));
          EXPECT_TRUE(carried(src.columns[c], x, y))
              << "row " << r << " " << src.columns[c].name << ": " << x.toText() << " became "
              << y.toText();
        }

    if (!oracle) continue;
    // mdbtools: the new bank's rows as it reads them against the source's, where it reads
    // the source's column, else against examdb's reading of the source.
    const std::vector<Row> theirsBefore = mdbExport(source, table);
    const std::vector<Row> theirsAfter = mdbExport(target, table);
    const RunResult ours = run({examdbProgram(), "export", source, table});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const std::vector<Row> oursBefore = parseCsv(ours.out);
    ASSERT_FALSE(theirsAfter.empty());
    ASSERT_EQ(theirsAfter[0].size(), dst.columns.size());
    ASSERT_EQ(oursBefore.size(), theirsAfter.size());
    const bool jet3 = from->format() == mdb::Format::Jet3;
    auto sameRead = [&](const Row& x, const Row& y) {
      for (std::size_t c = 0; c < src.columns.size(); ++c) {
        if (where[c] < 0 || !oracleReads(src.columns[c])) continue;
        const Field& before = x[c];
        const Field& after = y[static_cast<std::size_t>(where[c])];
        const mdb::Kind k = src.columns[c].kind;
        if (jet3 && (k == mdb::Kind::Text || k == mdb::Kind::Memo)
                ? !sameJet3Text(before.text, after.text) || before.isNull() != after.isNull()
                : before.text != after.text || before.quoted != after.quoted)
          return false;
      }
      return true;
    };
    for (std::size_t r : unmatched(theirsBefore, theirsAfter, sameRead))
      ADD_FAILURE() << "row " << r << " of mdb-export of the source has no match in the new bank";
    for (std::size_t r = 1; r < theirsAfter.size(); ++r)
      for (std::size_t c = 0; c < src.columns.size(); ++c) {
        if (where[c] < 0 || oracleReads(src.columns[c])) continue;
        const auto to = static_cast<std::size_t>(where[c]);
        const Field& mine = oursBefore[r][c];
        const Field& theirs = theirsAfter[r][to];
        const mdb::Column& s = src.columns[c];
        bool same = false;
        if (s.kind == mdb::Kind::ExtendedDateTime)  // mdbtools shows whole seconds, from 1900
          same = mine.isNull() ? theirs.isNull()
                               : std::fabs(secondsOf(mine.text) - secondsOf(theirs.text)) < 1.0 ||
                                     sameValue(mdb::Kind::DateTime, theirs, mine);
        else if (s.calculated && s.kind == mdb::Kind::Numeric)
          same = carried(s, mdb::Value(mine.text), mdb::Value(theirs.text));
        else
          same = sameValue(dst.columns[to].kind, theirs, mine);
        EXPECT_TRUE(same) << "row " << r << " " << s.name << ": examdb read " << shown(mine)
                          << " from the source, mdb-export " << shown(theirs)
                          << " from the new bank";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertsWhole, testing::ValuesIn(sources()), caseName);

// A source whose extended date lies before the year 100: its bytes in the row changed from
// those of a date Access wrote (format.h: 19 digits of days since 0001-01-01 first).
std::string withAncientDate(const Scratch& dir) {
  std::string bytes = readBytes(fixture("ace/extDateTestV2019.accdb"));
  const std::string tail = ":7";
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i + 42 <= bytes.size() && at == std::string::npos; ++i)
    if (bytes.compare(i + 39, 2, tail) == 0 && bytes[i + 41] == '\0' && bytes[i + 19] == ':' &&
        std::isdigit(static_cast<unsigned char>(bytes[i])))
      at = i;
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, 19, "0000000000000000009");  // 0001-01-10
  return dir.write("ancient.accdb", bytes);
}

TEST(Convert, FailsWholeOnADateJetCannotHoldAndLeavesNothing) {
  Scratch dir;
  const std::string source = withAncientDate(dir);
  const std::string before = readBytes(source);
  const std::string target = dir / "chose.mdb";
  const RunResult r = run({examdbProgram(), "convert", source, target});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("examdb: Table 'Table1', column '"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the date 0001-01-10"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was converted"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(target));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ancient.accdb"});  // no scratch file, no journal
  EXPECT_EQ(readBytes(source), before);
}

TEST(Convert, RefusesATargetThatExists) {
  Scratch dir;
  const std::string target = dir.write("chose.mdb", "not a bank, but someone's file");
  const RunResult r =
      run({examdbProgram(), "convert", fixture("banks/jet4-1000-questions.mdb"), target});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(target), "not a bank, but someone's file");
  // The source itself is a file that exists.
  const std::string source = fixture("jet4/testV2000.mdb");
  EXPECT_EQ(run({examdbProgram(), "convert", source, source}).exitCode, 1);
}

TEST(Convert, NamesWhatItLeavesOut) {
  Scratch dir;
  const RunResult r =
      run({examdbProgram(), "convert", fixture("ace/complexDataTestV2007.accdb"), dir / "c.mdb"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: table 'Table1': column 'multi-value-data'"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: table 'Table1': column 'attach-data'"), std::string::npos)
      << r.err;
}

// Banks of Chinese text, their text indexes in General Legacy or Access 2010's General:
// every index carried into the new bank, with no warning, and the keys whole for the check.
TEST(Convert, KeepsEveryIndexOverChineseText) {
  for (const char* file : {"banks/ace2007-questions.accdb", "banks/ace2010-questions.accdb",
                           "banks/ace2016-questions.accdb"}) {
    SCOPED_TRACE(file);
    Scratch dir;
    const RunResult r = run({examdbProgram(), "convert", fixture(file), dir / "c.mdb"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("index '"), std::string::npos) << r.err;
    const auto from = mdb::Database::open(fixture(file));
    const auto to = mdb::Database::open(dir / "c.mdb");
    for (const std::string& table : from->tableNames()) {
      std::vector<std::string> want, have;
      for (const mdb::Index& x : from->table(table).indexes)
        if (!x.foreignKey) want.push_back(x.name);
      for (const mdb::Index& x : to->table(table).indexes) have.push_back(x.name);
      std::sort(want.begin(), want.end());
      std::sort(have.begin(), have.end());
      EXPECT_EQ(have, want) << table;
    }
    EXPECT_EQ(mdb::Database::check(dir / "c.mdb"), std::vector<std::string>{});
  }
}

// A bank of 100,000 questions holding 50 MB of memo text: the new file grows page by page
// as its rows need, and every row and index entry is there.
TEST(Convert, ABigBank) {
  Scratch dir;
  const std::string source = dir / "big.mdb";
  constexpr int kRows = 100'000;
  mdb::NewTable t{"q",
                  {{"ID", mdb::Kind::Long, 0, true},
                   {"code", mdb::Kind::Text, 20},
                   {"question", mdb::Kind::Memo},
                   {"points", mdb::Kind::Numeric, 0, false, false, 10, 2}},
                  std::nullopt,
                  {{"PrimaryKey", {{0, true}}, true, false, false},
                   {"code", {{1, true}, {3, false}}, false, true, false}}};
  std::size_t memo = 0;
  mdb::Database::create(source, {t}, [&](mdb::DatabaseWrite& w) {
    mdb::TableWrite& q = w.table("q");
    for (int i = 0; i < kRows; ++i) {
      std::string text(i % 1000 + 5, static_cast<char>('a' + i % 26));
      memo += text.size();
      std::string code = "q";  // appended: g++ 12 -O3 takes "q" + a temporary for an overlap
      code += std::to_string(i);
      std::string points = std::to_string(i % 500);
      points += ".25";
      q.append({{1, mdb::Value(std::move(code))},
                {2, mdb::Value(std::move(text))},
                {3, mdb::Value(std::move(points))}});
    }
  });
  ASSERT_GT(memo, 50'000'000u);
  const std::string target = dir / "chose.mdb";
  const RunResult r = run({examdbProgram(), "convert", source, target});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100000 rows"), std::string::npos) << r.out;
  EXPECT_GT(fs::file_size(target), memo);
  EXPECT_EQ(mdb::Database::check(target), std::vector<std::string>{});
  EXPECT_EQ(writer_test::lostEntries(target), std::vector<std::string>{});
  const auto rs = mdb::Database::open(target)->openTable("q");
  ASSERT_EQ(rs->size(), static_cast<std::size_t>(kRows));
  rs->moveLast();
  EXPECT_EQ(rs->value(0), mdb::Value(kRows));
  EXPECT_EQ(rs->value(2), mdb::Value(std::string((kRows - 1) % 1000 + 5, 'a' + (kRows - 1) % 26)));
  if (onPath("mdb-export")) {
    const RunResult e = run({"mdb-export", target, "q"});
    ASSERT_EQ(e.exitCode, 0);
    EXPECT_EQ(lines(e.out).size(), static_cast<std::size_t>(kRows) + 1);
  }
}

// The window reads a converted bank as it reads chose.mdb: opened, its questions read.
TEST(Convert, TheBankOpensAndItsQuestionsRead) {
  Scratch dir;
  const std::string source = fixture("banks/ace2016-questions.accdb");
  const std::string target = dir / "chose.mdb";
  ASSERT_EQ(run({examdbProgram(), "convert", source, target}).exitCode, 0);
  const auto from = mdb::Database::open(source);
  const auto to = mdb::Database::open(target);
  EXPECT_FALSE(to->readOnly());
  ASSERT_FALSE(from->tableNames().empty());
  for (const std::string& table : from->tableNames()) {
    const auto a = from->openQuery("select * from [" + table + "]");
    const auto b = to->openQuery("select * from [" + table + "]");
    ASSERT_EQ(a->size(), b->size());
    for (; !a->eof(); a->moveNext(), b->moveNext())
      for (std::size_t c = 0; c < a->columns().size(); ++c) {
        const int at = b->findColumn(a->columns()[c].name);
        if (a->columns()[c].kind == mdb::Kind::Complex) continue;
        ASSERT_GE(at, 0) << a->columns()[c].name;
        EXPECT_EQ(b->value(static_cast<std::size_t>(at)).toText(), a->value(c).toText());
      }
  }
}

}  // namespace
}  // namespace examdb_test
