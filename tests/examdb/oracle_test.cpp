// Every fixture table, exported by examdb, holds the same rows and values as the
// independent reader mdbtools (its mdb-export) finds in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

const char kNoOracle[] =
    "mdb-export (Debian package mdbtools) is not installed; CI installs it, install it to "
    "compare with an independent reader";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct TableCase {
  std::string file;   // under EXAM_FIXTURES, e.g. "jet4/testV2000.mdb"
  std::string table;  // empty when the oracle is missing and tables cannot be listed
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file << " " << c.table; }
};

// The oracle decides which tables there are.
std::vector<TableCase> allTables() {
  std::vector<TableCase> cases;
  const bool oracle = onPath("mdb-tables");
  for (const char* dir : {"jet3", "jet4"}) {
    for (const std::string& file : fixtureFiles(dir)) {
      if (!oracle) {
        cases.push_back({file, ""});
        continue;
      }
      for (const std::string& table : lines(run({"mdb-tables", "-1", fixture(file)}).out))
        cases.push_back({file, table});
    }
  }
  return cases;
}

std::string caseName(const testing::TestParamInfo<TableCase>& info) {
  std::string name =
      std::filesystem::path(info.param.file).stem().string() + "_" + info.param.table;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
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
  if (text == "-0") text = "0";
  return text;
}

// Whether the oracle's text and ours say the same value of a column of `kind`. Where the
// tools format a kind differently the comparison normalises, for the reason given.
bool sameValue(mdb::Kind kind, const Field& oracle, const Field& ours) {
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
    case mdb::Kind::ReplicationId:
      // mdbtools writes upper-case hex digits, examdb lower-case.
      return lower(oracle.text) == lower(ours.text);
    default:
      return false;
  }
}

class MatchesMdbExport : public testing::TestWithParam<TableCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(mdb::startRuntime()); }
  static void TearDownTestSuite() { mdb::stopRuntime(); }
};

TEST_P(MatchesMdbExport, SameRowsAndValues) {
  if (!onPath("mdb-export")) GTEST_SKIP() << kNoOracle;
  const std::string path = fixture(GetParam().file);
  const std::string& table = GetParam().table;

  const RunResult oracle = run({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S",
                                "-b", "hex", path, table});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  const RunResult ours = run({examdbProgram(), "export", path, table});
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  EXPECT_EQ(ours.err, "");

  const std::vector<Row> expected = parseCsv(oracle.out);
  const std::vector<Row> actual = parseCsv(ours.out);
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(actual.empty());

  // The header: column names in stored order.
  ASSERT_EQ(actual[0].size(), expected[0].size());
  for (std::size_t c = 0; c < expected[0].size(); ++c)
    EXPECT_EQ(actual[0][c].text, expected[0][c].text) << "column " << c;

  const mdb::TableDef def = mdb::Database::open(path)->table(table);
  ASSERT_EQ(def.columns.size(), expected[0].size());

  ASSERT_EQ(actual.size(), expected.size()) << "rows (with the header)";
  int mismatches = 0;
  for (std::size_t r = 1; r < expected.size() && mismatches < 20; ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "fields in row " << r;
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      if (sameValue(def.columns[c].kind, expected[r][c], actual[r][c])) continue;
      ++mismatches;
      ADD_FAILURE() << "row " << r << " column " << def.columns[c].name << " (kind "
                    << static_cast<int>(def.columns[c].kind) << "): mdb-export "
                    << (expected[r][c].isNull() ? "null" : "'" + expected[r][c].text + "'")
                    << ", examdb "
                    << (actual[r][c].isNull() ? "null" : "'" + actual[r][c].text + "'");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MatchesMdbExport, testing::ValuesIn(allTables()), caseName);

struct OracleColumn {
  std::string name, type;
  int length = -1, scale = -1;  // the numbers in "Text (50)" or "Numeric (18, 2)"
};

// The columns of mdb-schema's CREATE TABLE, one per line: "\t[name]\t\t\tType (n), ".
std::vector<OracleColumn> oracleColumns(const std::string& schema) {
  std::vector<OracleColumn> columns;
  for (std::string line : lines(schema)) {
    if (line.rfind("\t[", 0) != 0) continue;
    const std::size_t close = line.find("]\t");
    if (close == std::string::npos) continue;
    OracleColumn c;
    c.name = line.substr(2, close - 2);
    std::string type = line.substr(line.find_first_not_of('\t', close + 1));
    type.erase(type.find_last_not_of(", ") + 1);
    if (const std::size_t nn = type.find(" NOT NULL"); nn != std::string::npos) type.erase(nn);
    if (const std::size_t open = type.find(" ("); open != std::string::npos) {
      std::sscanf(type.c_str() + open, " (%d, %d)", &c.length, &c.scale);
      type.erase(open);
    }
    c.type = type;
    columns.push_back(c);
  }
  return columns;
}

std::string oracleTypeOf(mdb::Kind kind) {
  switch (kind) {
    case mdb::Kind::Boolean:
      return "Boolean";
    case mdb::Kind::Byte:
      return "Byte";
    case mdb::Kind::Integer:
      return "Integer";
    case mdb::Kind::Long:
      return "Long Integer";
    case mdb::Kind::Currency:
      return "Currency";
    case mdb::Kind::Single:
      return "Single";
    case mdb::Kind::Double:
      return "Double";
    case mdb::Kind::DateTime:
      return "DateTime";
    case mdb::Kind::Binary:
      return "Binary";
    case mdb::Kind::Text:
      return "Text";
    case mdb::Kind::Ole:
      return "OLE";
    case mdb::Kind::Memo:
      return "Memo/Hyperlink";
    case mdb::Kind::ReplicationId:
      return "Replication ID";
    case mdb::Kind::Numeric:
      return "Numeric";
  }
  return "?";
}

class SchemaMatchesMdbSchema : public MatchesMdbExport {};

// Column names, kinds, declared text lengths and decimal precision as mdbtools reads them.
TEST_P(SchemaMatchesMdbSchema, SameColumns) {
  if (!onPath("mdb-schema")) GTEST_SKIP() << kNoOracle;
  const std::string path = fixture(GetParam().file);
  const RunResult oracle = run({"mdb-schema", "-T", GetParam().table, path});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  const std::vector<OracleColumn> expected = oracleColumns(oracle.out);
  const mdb::TableDef def = mdb::Database::open(path)->table(GetParam().table);
  ASSERT_EQ(def.columns.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const mdb::Column& c = def.columns[i];
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(oracleTypeOf(c.kind), expected[i].type) << c.name;
    if (c.kind == mdb::Kind::Text) {
      EXPECT_EQ(c.length, expected[i].length) << c.name;
    }
    if (c.kind == mdb::Kind::Numeric) {
      EXPECT_EQ(c.precision, expected[i].length) << c.name;
      EXPECT_EQ(c.scale, expected[i].scale) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SchemaMatchesMdbSchema, testing::ValuesIn(allTables()),
                         caseName);

// The same user tables, in the same order.
class ListsTheSameTables : public testing::TestWithParam<std::string> {};

TEST_P(ListsTheSameTables, AsMdbTables) {
  if (!onPath("mdb-tables")) GTEST_SKIP() << kNoOracle;
  const std::string path = fixture(GetParam());
  const RunResult oracle = run({"mdb-tables", "-1", path});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  const RunResult ours = run({examdbProgram(), "tables", path});
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  EXPECT_EQ(lines(ours.out), lines(oracle.out));
}

std::vector<std::string> allFiles() {
  std::vector<std::string> files = fixtureFiles("jet3");
  for (const std::string& f : fixtureFiles("jet4")) files.push_back(f);
  return files;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListsTheSameTables, testing::ValuesIn(allFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return std::filesystem::path(info.param).stem().string();
                         });

}  // namespace
}  // namespace examdb_test
