// Table names as Access tells them apart: letters without regard to case, in every script.
// A name given in another case finds, changes and adds to the same table; two names equal
// under the rule never make two tables, and a file that holds such a pair is reported.
#include <gtest/gtest.h>

#include <string>

#include "mdb/database.h"
#include "mdb/names.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

using examdb_test::run;

struct NamePair {
  const char* script;
  const char* first;   // the name the table is made with
  const char* second;  // another spelling
  bool same;           // whether Access takes them for one name
};

const NamePair kPairs[] = {
    {"Latin-1", "ÄRZTE", "ärzte", true},
    {"Greek, with a final sigma", "ΕΡΩΤΗΣΕΙΣ", "ερωτησεις", true},
    {"Cyrillic", "Вопросы", "вопросы", true},
    {"Turkish", "Ölçek", "ölçek", true},
    {"full-width Latin", "ＴＥＳＴ", "ｔｅｓｔ", true},
    {"CJK, the same", "题库", "题库", true},
    {"CJK, two names", "题库", "题目", false},
    {"an accent is not a case", "Café", "Cafe", false},
    {"sharp s is not SS", "Maß", "MASS", false},
};

TEST(Names, TheRuleFoldsCaseInEveryScriptAndNothingElse) {
  for (const NamePair& p : kPairs) {
    SCOPED_TRACE(p.script);
    EXPECT_EQ(mdb::sameName(p.first, p.second), p.same);
    EXPECT_EQ(mdb::nameKey(p.first) == mdb::nameKey(p.second), p.same);
  }
  // Bytes that are not UTF-8 compare as themselves and never match a letter.
  EXPECT_TRUE(mdb::sameName("\xC3", "\xC3"));
  EXPECT_FALSE(mdb::sameName("\xC3", "\xE3"));
  EXPECT_FALSE(mdb::sameName("ab", "abc"));
}

class NamedTables : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdb::startRuntime());
    if (!examdb_test::onPath("mdb-export")) GTEST_SKIP() << "mdb-export (mdbtools) is missing";
  }
  static examdb_test::RunResult examdb(std::vector<std::string> args) {
    args.insert(args.begin(), examdb_test::examdbProgram());
    return run(args);
  }
};

TEST_F(NamedTables, AnotherCaseFindsChangesAndAddsToTheSameTable) {
  for (const NamePair& p : kPairs) {
    SCOPED_TRACE(p.script);
    writer_test::TempDir dir("names-");
    const std::string bank = dir / "bank.mdb";
    dir.write("q1.csv", "question,a,b,c,d,answer\n第一题,甲,乙,丙,丁,A\n");
    dir.write("q2.csv", "question,a,b,c,d,answer\n第二题,甲,乙,丙,丁,B\n");
    ASSERT_EQ(examdb({"import", bank, p.first, dir / "q1.csv"}).exitCode, 0);
    // Names Access tells apart make a second table, which a bank with tables makes only
    // when asked.
    std::vector<std::string> args{"import", bank, p.second, dir / "q2.csv"};
    if (!p.same) args.push_back("--create-table");
    const auto second = examdb(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto tables = run({"mdb-tables", "-1", bank});
    const auto ours = examdb({"tables", bank});
    EXPECT_EQ(tables.out, ours.out);
    if (!p.same) {
      EXPECT_EQ(ours.out, std::string(p.first) + "\n" + p.second + "\n");
      continue;
    }
    EXPECT_EQ(second.out, std::string("1 row imported into ") + p.first + "\n");
    EXPECT_EQ(ours.out, std::string(p.first) + "\n");
    EXPECT_EQ(mdb::Database::open(bank)->table(p.second).name, p.first);

    const auto update =
        examdb({"update", bank, p.second, "--where", "answer=B", "--set", "a=改过"});
    EXPECT_EQ(update.out, "1 row updated\n") << update.err;
    const auto exported = examdb({"export", bank, p.second});
    const auto other = run({"mdb-export", bank, p.first});
    auto texts = [](const std::string& csv) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& row : examdb_test::parseCsv(csv)) {
        rows.emplace_back();
        for (const auto& f : row) rows.back().push_back(f.text);
      }
      return rows;
    };
    EXPECT_EQ(texts(exported.out), texts(other.out));
    EXPECT_NE(other.out.find("\"第二题\",\"改过\""), std::string::npos) << other.out;
    const auto check = examdb({"check", bank});
    EXPECT_EQ(check.out, "no problems found\n") << check.err;
  }
}

TEST_F(NamedTables, CheckFindsTwoTablesOfOneName) {
  // Made by an earlier examdb, which compared names in ASCII only.
  writer_test::TempDir dir("names-");
  const std::string bank = dir.copy(WRITER_DATA "/two-tables-one-name.mdb");
  const auto check = examdb({"check", bank});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_EQ(check.out,
            "catalog: tables 'Вопросы' and 'вопросы' have one name for Access, which sees only "
            "one of them\n");
  // A third spelling goes into the first of the two, and makes no third table.
  dir.write("q.csv", "question,a,b,c,d,answer\n第三题,甲,乙,丙,丁,C\n");
  const auto tables = examdb({"tables", bank});
  EXPECT_EQ(tables.out, "Вопросы\nвопросы\n");
  const auto added = examdb({"import", bank, "ВОПРОСЫ", dir / "q.csv"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(examdb({"tables", bank}).out, "Вопросы\nвопросы\n");
}

}  // namespace
