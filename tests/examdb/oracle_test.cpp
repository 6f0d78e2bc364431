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
#include "tests/examdb/value_compare.h"

namespace examdb_test {
namespace {

const char kNoOracle[] =
    "mdb-export (Debian package mdbtools) is not installed; CI installs it, install it to "
    "compare with an independent reader";

struct TableCase {
  std::string file;   // under EXAM_FIXTURES, e.g. "jet4/testV2000.mdb"
  std::string table;  // empty when the oracle is missing and tables cannot be listed
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file << " " << c.table; }
};

// The oracle decides which tables there are.
std::vector<TableCase> allTables() {
  std::vector<TableCase> cases;
  const bool oracle = onPath("mdb-tables");
  for (const char* dir : {"jet3", "jet4", "ace", "banks"}) {
    for (const std::string& file : fixtureFiles(dir)) {
      if (!oracle) {
        cases.push_back({file, ""});
        continue;
      }
      // A file the oracle cannot list (a missing fixture) still makes one case, which
      // fails naming the file.
      const std::vector<std::string> tables =
          lines(run({"mdb-tables", "-1", fixturePath(file)}).out);
      if (tables.empty() && dir != std::string("ace")) cases.push_back({file, ""});
      for (const std::string& table : tables)
        if (!hiddenByAccess(table)) cases.push_back({file, table});
    }
  }
  return cases;
}

std::string caseName(const testing::TestParamInfo<TableCase>& info) {
  std::string name = fixtureStem(info.param.file) + "_" + info.param.table;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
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

  const auto sameRow = [&](const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t c = 0; c < a.size(); ++c)
      if (oracleReads(def.columns[c]) && !sameValue(def.columns[c].kind, a[c], b[c])) return false;
    return true;
  };
  // Rows are matched in order first, then anywhere: mdbtools 1.0 lists a row that was
  // moved to an overflow page where it now lies, not where its pointer stands (examdb,
  // like Jet, reads it there), so such rows come later in mdb-export's listing. The
  // values of every row must still match one row of the other side, each used once.
  std::vector<bool> used(actual.size(), false);
  std::vector<std::size_t> unmatched;
  int moved = 0;
  for (std::size_t r = 1; r < expected.size(); ++r) {
    if (r < actual.size() && !used[r] && sameRow(expected[r], actual[r])) {
      used[r] = true;
      continue;
    }
    bool found = false;
    for (std::size_t k = 1; k < actual.size() && !found; ++k) {
      if (!used[k] && sameRow(expected[r], actual[k])) used[k] = found = true;
    }
    if (found)
      ++moved;
    else
      unmatched.push_back(r);
  }
  if (moved > 0) RecordProperty("rows_in_other_order", moved);

  for (std::size_t n = 0; n < unmatched.size() && n < 10; ++n) {
    const std::size_t r = unmatched[n];
    std::string report = "row " + std::to_string(r) + " of mdb-export has no match in examdb:";
    const Row* same = r < actual.size() ? &actual[r] : nullptr;
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      report += "\n  " + def.columns[c].name + " (" +
                std::string(mdb::kindName(def.columns[c].kind)) + "): mdb-export " +
                shown(expected[r][c]);
      if (same && c < same->size() && oracleReads(def.columns[c]) &&
          !sameValue(def.columns[c].kind, expected[r][c], (*same)[c]))
        report += ", examdb's row " + std::to_string(r) + " " + shown((*same)[c]);
    }
    ADD_FAILURE() << report;
  }
  for (std::size_t k = 1; k < actual.size(); ++k) {
    if (!used[k]) ADD_FAILURE() << "row " << k << " of examdb has no match in mdb-export";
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
    // mdbtools 1.0 names the kinds ACE adds by number.
    case mdb::Kind::Complex:
      return "Unknown_0012";
    case mdb::Kind::BigInt:
      return "Unknown_0013";
    case mdb::Kind::ExtendedDateTime:
      return "Unknown_0014";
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
    // mdbtools shows a calculated column's kind as stored; its values have the kind its
    // ResultType property names, which examdb gives (IsRich: stored Integer, Yes/No); it
    // names a kind newer than ACE's by number, examdb shows it as Binary.
    if (c.calculated || newerKind(c)) continue;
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

// The same user tables.
class ListsTheSameTables : public testing::TestWithParam<std::string> {};

TEST_P(ListsTheSameTables, AsMdbTables) {
  if (!onPath("mdb-tables")) GTEST_SKIP() << kNoOracle;
  const std::string path = fixture(GetParam());
  const RunResult oracle = run({"mdb-tables", "-1", path});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  const RunResult ours = run({examdbProgram(), "tables", path});
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  // Compared without order: a catalog row moved to an overflow page (a renamed table)
  // comes later in mdb-tables' listing, for the reason the row comparison above gives.
  std::vector<std::string> expected = lines(oracle.out), actual = lines(ours.out);
  std::erase_if(expected, hiddenByAccess);
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
}

std::vector<std::string> allFiles() {
  std::vector<std::string> files = fixtureFiles("jet3");
  for (const char* dir : {"jet4", "ace", "banks"})
    for (const std::string& f : fixtureFiles(dir)) files.push_back(f);
  return files;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListsTheSameTables, testing::ValuesIn(allFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = fixtureStem(info.param);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace examdb_test
