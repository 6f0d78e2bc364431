// Writes that must be refused leave the file as it was; new databases read everywhere;
// rows that outgrow their page move behind a pointer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "mdb/catalog/database_impl.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "mdb/write/table_writer.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/sort_order_patch.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

class Dir : public writer_test::TempDir {
 public:
  Dir() : TempDir("writer-safety-") {}
  ~Dir() {  // tests make files immutable; the base removes the directory after this
    // Best effort: where chattr fails, so did the test's making the files immutable.
    [[maybe_unused]] int status =
        std::system(("chattr -R -i " + path().string() + " 2>/dev/null").c_str());
  }
  std::string copy(const std::string& fixtureFile) const {
    return TempDir::copy(examdb_test::fixture(fixtureFile));
  }
};

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t col(mdb::Recordset& rs, const char* name) {
  int c = rs.findColumn(name);
  EXPECT_GE(c, 0) << name;
  return static_cast<std::size_t>(c);
}

class Safety : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
};

TEST_F(Safety, StaleSnapshotIsRefusedOnlyForColumnsChangedSince) {
  Dir dir;
  const std::string file = dir.copy("jet4/testV2000.mdb");
  auto db1 = mdb::Database::open(file);
  auto db2 = mdb::Database::open(file);
  auto rs1 = db1->openTable("Table1");
  auto rs2 = db2->openTable("Table1");
  rs1->update({{col(*rs1, "A"), mdb::Value("first writer")}});
  const std::string after1 = bytes(file);
  try {
    rs2->update({{col(*rs2, "A"), mdb::Value("second writer")}});
    FAIL() << "a stale update went through";
  } catch (const mdb::Error& e) {
    EXPECT_STREQ(e.what(),
                 "Row cannot be located for updating. Some values may have been changed since it "
                 "was last read.");
  }
  EXPECT_EQ(bytes(file), after1);
  rs2->update({{col(*rs2, "B"), mdb::Value("other column")}});  // A is not compared
  auto rs3 = mdb::Database::open(file)->openTable("Table1");
  EXPECT_EQ(rs3->value(col(*rs3, "A")), mdb::Value("first writer"));
  EXPECT_EQ(rs3->value(col(*rs3, "B")), mdb::Value("other column"));
}

TEST_F(Safety, RefusedWritesChangeNothing) {
  Dir dir;
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;
    const char* column;
    mdb::Value value;
    const char* message;       // part of the error text
    std::uint16_t locale = 0;  // the sort order the table's text columns are made to name
  };
  const Case cases[] = {
      {"character outside the Jet 3 code page", "jet3/delTestV1997.mdb", "Table", "b",
       mdb::Value("中文"), "code page"},
      {"text longer than the column", "jet4/testV2000.mdb", "Table1", "A",
       mdb::Value(std::string(51, 'x')), "too small"},
      {"text key in a sort order the engine does not key", "jet4/testV2000.mdb", "Table1", "A",
       mdb::Value("中文"), "\"Chinese (PRC)\" (locale 2052)", 2052},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.copy(c.fixture);
    if (c.locale) test_fixtures::setTextSortOrder(file, c.table, c.locale);
    const std::string before = bytes(file);
    auto rs = mdb::Database::open(file)->openTable(c.table);
    int column = rs->findColumn(c.column);
    ASSERT_GE(column, 0);
    try {
      rs->update({{static_cast<std::size_t>(column), c.value}});
      ADD_FAILURE() << "not refused";
    } catch (const mdb::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(bytes(file), before);
    fs::remove(file);
  }
}

// A table whose definition does not hold together (here its column count runs past the
// page) is refused by every command that writes, in words that name the file, and the
// file stays as it was; the check names the table.
TEST_F(Safety, ADamagedDefinitionIsRefusedNamingTheFile) {
  Dir dir;
  const std::string file = fs::absolute(dir.copy("banks/jet4-300-memo-questions.mdb")).string();
  std::uint32_t page = 0;
  { page = mdb::DatabaseImpl(file).loadTable("123")->def.definitionPage; }
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(page) * 4096 + 45);  // Jet 4: the column count
    f.write("\xFF\xFF", 2);
  }
  const std::string before = bytes(file);
  const std::string csv = dir.write("q.csv", "question,answer\nq,A\n");
  const std::string says = "examdb: The database file '" + file + "' is damaged: ";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"update", file, "123", "--where", "ID=1", "--set", "answer=B"},
        std::vector<std::string>{"import", file, "123", csv}}) {
    std::vector<std::string> argv{examdb_test::examdbProgram()};
    argv.insert(argv.end(), command.begin(), command.end());
    const auto r = run(argv);
    EXPECT_EQ(r.exitCode, 1) << command[0];
    EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
    EXPECT_EQ(bytes(file), before) << command[0];
  }
  const auto r = run({examdb_test::examdbProgram(), "check", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("table '123': "), std::string::npos) << r.out;
}

TEST_F(Safety, Jet3TextInTheCodePageRoundTrips) {
  Dir dir;
  const std::string file = dir.copy("jet3/delTestV1997.mdb");
  auto rs = mdb::Database::open(file)->openTable("Table");
  rs->update({{col(*rs, "b"), mdb::Value("café – naïve")}});
  auto again = mdb::Database::open(file)->openTable("Table");
  EXPECT_EQ(again->value(col(*again, "b")), mdb::Value("café – naïve"));
}

TEST_F(Safety, ReadOnlyFileLockTimeoutAndFullDiskChangeNothing) {
  Dir dir;
  const std::string file = dir / "bank.mdb";
  mdb::NewTable t{
      "q", {{"ID", mdb::Kind::Long, 0, true}, {"text", mdb::Kind::Text, 255, false}}, 0};
  mdb::Database::create(file, {t});
  const std::string before = bytes(file);

  {  // another writer holds the lock
    mdb::PageFile holder(file);
    mdb::PageFile::ExclusiveLock lock(holder, std::chrono::milliseconds(100));
    mdb::PageFile mine(file);
    EXPECT_THROW(mdb::wr::WriteTransaction(mine, std::chrono::milliseconds(200)), mdb::Error);
  }
  // A file that may grow no further (as on a full disk): the append needs new pages.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = fs::file_size(file);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      mdb::PageFile f(file);
      mdb::wr::WriteTransaction tx(f);
      mdb::StoredTable info = mdb::wr::tableInWrite(tx.pages(), "q");
      mdb::wr::TableWriter w(tx.pages(), info);
      for (int i = 0; i < 200; ++i) w.append({{1, mdb::Value(std::string(200, 'x'))}});
      w.finish();
      tx.commit();
    } catch (const mdb::Error&) {
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail";
  EXPECT_EQ(bytes(file), before);
  EXPECT_FALSE(fs::exists(file + "-journal"));

  if (std::system(("chattr +i " + file + " 2>/dev/null").c_str()) == 0) {
    auto db = mdb::Database::open(file);
    EXPECT_TRUE(db->readOnly());
    mdb::PageFile f(file);
    EXPECT_THROW(mdb::wr::WriteTransaction tx(f), mdb::Error);
    EXPECT_EQ(std::system(("chattr -i " + file).c_str()), 0);
  }
  EXPECT_EQ(bytes(file), before);
}

TEST_F(Safety, NewDatabaseHoldsEveryKindAndReadsInMdbtools) {
  Dir dir;
  const std::string file = dir / "kinds.mdb";
  mdb::NewTable t{"Kinds",
                  {{"ID", mdb::Kind::Long, 0, true},
                   {"Name", mdb::Kind::Text, 40, false},
                   {"Notes", mdb::Kind::Memo, 0, false},
                   {"Count", mdb::Kind::Integer, 0, false},
                   {"Total", mdb::Kind::Long, 0, false},
                   {"Ratio", mdb::Kind::Double, 0, false},
                   {"When", mdb::Kind::DateTime, 0, false},
                   {"Price", mdb::Kind::Currency, 0, false},
                   {"Done", mdb::Kind::Boolean, 0, false}},
                  0};
  mdb::Database::create(file, {t});
  EXPECT_THROW(mdb::Database::create(file, {t}), mdb::Error);  // never overwrites
  {
    auto rs = mdb::Database::open(file)->openTable("Kinds");
    for (int i = 0; i < 3; ++i)
      rs->append({{1, mdb::Value("name " + std::to_string(i))},
                  {2, mdb::Value(std::string(5000 * i + 10, static_cast<char>('a' + i)))},
                  {3, mdb::Value(-7 * i)},
                  {4, mdb::Value(100000 * i)},
                  {5, mdb::Value(0.25 * i)},
                  {6, mdb::Value(mdb::DateTime{45000.5 + i})},
                  {7, mdb::Value(mdb::Currency{12345 * i})},
                  {8, mdb::Value(i % 2 == 1)}});
  }
  auto rs = mdb::Database::open(file)->openTable("Kinds");
  ASSERT_EQ(rs->size(), 3u);
  for (int i = 0; i < 3; ++i, rs->moveNext()) {
    EXPECT_EQ(rs->value(0), mdb::Value(i + 1));
    EXPECT_EQ(rs->value(2), mdb::Value(std::string(5000 * i + 10, static_cast<char>('a' + i))));
    EXPECT_EQ(rs->value(6), mdb::Value(mdb::DateTime{45000.5 + i}));
    EXPECT_EQ(rs->value(8), mdb::Value(i % 2 == 1));
  }
  if (examdb_test::onPath("mdb-export")) {
    EXPECT_EQ(run({"mdb-ver", file}).out, "JET4\n");
    auto schema = run({"mdb-schema", file});
    EXPECT_EQ(schema.exitCode, 0);
    EXPECT_NE(schema.out.find("[Notes]\t\t\tMemo/Hyperlink"), std::string::npos) << schema.out;
    auto exp = examdb_test::parseCsv(run({"mdb-export", file, "Kinds"}).out);
    ASSERT_EQ(exp.size(), 4u);
    EXPECT_EQ(exp[3][1].text, "name 2");
    EXPECT_EQ(exp[3][2].text, std::string(10010, 'c'));
    EXPECT_EQ(exp[2][4].text, "100000");
  }
  EXPECT_EQ(run({examdb_test::examdbProgram(), "check", file}).exitCode, 0);
}

// A new table's definition takes one page while it fits: one that fills the page to its
// last byte but one is made on one page; two bytes more go on to a second page, as Access
// chains definition pages. Both read everywhere.
TEST_F(Safety, ADefinitionFillsItsPageThenContinuesOnAnother) {
  Dir dir;
  // 100 text columns: 63 + 100 * 25 bytes of blocks, 2 + 2 * length per name, 2 at the end.
  for (const std::size_t longNames : {65u, 66u}) {  // names of 7 characters; the rest have 6
    const std::size_t size = 63 + 100 * 25 + 2 * (100 * 6 + longNames) + 100 * 2 + 2;
    SCOPED_TRACE(size);
    mdb::NewTable t{"wide", {}, std::nullopt};
    for (std::size_t i = 0; i < 100; ++i) {
      std::string name = "c";  // c00000 .. c00099, appended: GCC 12 -O3 reports "c" + ...
      name += std::to_string(100000 + i).substr(1);
      if (i < longNames) name += "x";
      t.columns.push_back({name, mdb::Kind::Text, 10, false});
    }
    const std::string file = dir / ("wide" + std::to_string(size) + ".mdb");
    mdb::Database::create(file, {t});
    EXPECT_EQ(mdb::Database::open(file)->table("wide").columns.size(), 100u);
    {
      mdb::PageFile f(file);
      mdb::wr::WriteTransaction tx(f);
      EXPECT_EQ(mdb::wr::tableInWrite(tx.pages(), "wide").definitionPages.size(),
                size > 4096 ? 2u : 1u);
    }
    EXPECT_EQ(run({examdb_test::examdbProgram(), "check", file}).exitCode, 0);
    if (examdb_test::onPath("mdb-schema")) {
      const auto schema = run({"mdb-schema", file});
      EXPECT_EQ(schema.exitCode, 0);
      EXPECT_NE(schema.out.find("[c00099]"), std::string::npos) << schema.out;  // the last
    }
  }
}

TEST_F(Safety, RowsThatOutgrowTheirPageMoveAndKeepTheirPlace) {
  Dir dir;
  const std::string file = dir / "grow.mdb";
  mdb::NewTable t{"g", {{"ID", mdb::Kind::Long, 0, true}}, 0};
  for (const char* c : {"a", "b", "c", "d", "e", "f"})
    t.columns.push_back({c, mdb::Kind::Text, 255, false});
  mdb::Database::create(file, {t});
  {
    auto rs = mdb::Database::open(file)->openTable("g");
    for (int i = 0; i < 40; ++i) rs->append({{1, mdb::Value("row " + std::to_string(i))}});
  }
  // Two rounds of growth: most rows move once, then again.
  for (int round = 0; round < 2; ++round) {
    auto rs = mdb::Database::open(file)->openTable("g");
    for (mdb::Bookmark r = 0; r < rs->size(); ++r) {
      rs->moveTo(r);
      std::vector<mdb::Assignment> a;
      for (std::size_t c = 1; c <= (round == 0 ? 3u : 6u); ++c)
        a.push_back({c, mdb::Value(std::string(250, static_cast<char>('a' + (r + c) % 26)))});
      rs->update(a);
    }
  }
  auto rs = mdb::Database::open(file)->openTable("g");
  ASSERT_EQ(rs->size(), 40u);
  for (mdb::Bookmark r = 0; r < 40; ++r) {
    rs->moveTo(r);
    EXPECT_EQ(rs->value(0), mdb::Value(static_cast<int>(r) + 1));
    EXPECT_EQ(rs->value(6), mdb::Value(std::string(250, static_cast<char>('a' + (r + 6) % 26))));
  }
  EXPECT_EQ(run({examdb_test::examdbProgram(), "check", file}).exitCode, 0);
  if (examdb_test::onPath("mdb-export")) {
    // mdbtools 1.0 may list stale copies of rows moved more than once; every live row
    // must be there with its final values.
    auto exp = examdb_test::parseCsv(run({"mdb-export", file, "g"}).out);
    std::set<std::string> seen;
    for (std::size_t i = 1; i < exp.size(); ++i) seen.insert(exp[i][0].text + "|" + exp[i][6].text);
    for (int r = 0; r < 40; ++r)
      EXPECT_TRUE(seen.count(std::to_string(r + 1) + "|" +
                             std::string(250, static_cast<char>('a' + (r + 6) % 26))))
          << "row " << r + 1;
  }
}

}  // namespace

namespace {

// A journal that is not a whole journal of this file: a header claiming more pages than the
// file holds, one cut short, one of another file's page size. Opening discards each without
// reading it whole or restoring anything, and the file keeps its bytes.
TEST_F(Safety, AJournalThatIsNotThisFilesIsDiscardedUnread) {
  struct Case {
    const char* name;
    std::uint32_t pageSize, pages;
    std::size_t bodyBytes;
  };
  const Case cases[] = {
      {"claims a billion pages", 4096, 1000000000u, 64},
      {"cut short", 4096, 2, 4096},
      {"another page size", 1024, 1, 1024 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dir dir;
    const std::string file = dir.copy("jet4/testV2000.mdb");
    const std::string before = bytes(file);
    {
      std::string j("MDBJRNL1", 8);
      auto put32 = [&j](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) j.push_back(static_cast<char>(v >> (8 * i)));
      };
      put32(c.pageSize);
      put32(static_cast<std::uint32_t>(before.size()));
      put32(0);
      put32(c.pages);
      j.append(c.bodyBytes, '\x5A');
      std::ofstream(file + "-journal", std::ios::binary) << j;
    }
    auto db = mdb::Database::open(file);
    EXPECT_FALSE(db->tableNames().empty());
    EXPECT_FALSE(fs::exists(file + "-journal"));
    EXPECT_EQ(bytes(file), before);
  }
}

}  // namespace
