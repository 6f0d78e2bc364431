// examdb import, update and check as a user runs them, and the CSV reader under them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/io/csv/csv.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

struct Dir : writer_test::TempDir {
  Dir() : TempDir("writer-import-") {}
};

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Reads the string through an in-memory FILE, since the reader takes a stream. The text is not
// copied, so it must outlive the reading, and the const_cast holds because the stream is opened
// for reading. If next() throws on bad input, the unique_ptr still closes the stream.
Rows readCsv(const std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
      fmemopen(const_cast<char*>(text.data()), text.size(), "rb"), std::fclose);
  examdb::CsvReader r(f.get());
  Rows out;
  std::vector<std::optional<std::string>> row;
  while (r.next(row)) out.push_back(row);
  return out;
}

TEST(CsvReader, KeepsQuotesCommasAndLineBreaksInsideFields) {
  // The sample starts with a byte order mark, mixes CRLF with LF and ends without a line break;
  // none of these may show up in a field or cost a row.
  const Rows rows = readCsv(
      "\xEF\xBB\xBFq,a\r\n"
      "\"say \"\"hi\"\", then\",\"two\nlines\"\r\n"
      ",\"\"\n"
      "last,x");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "q");
  EXPECT_EQ(rows[1][0], "say \"hi\", then");
  EXPECT_EQ(rows[1][1], "two\nlines");
  EXPECT_EQ(rows[2][0], std::nullopt);  // unquoted empty: null
  EXPECT_EQ(rows[2][1], "");            // quoted empty: empty text
  EXPECT_EQ(rows[3][1], "x");
}

TEST(CsvReader, RefusesMalformedInputNamingTheLine) {
  for (const char* bad : {"a,b\n\"open,x\n", "a,b\n\"x\"y,z\n", "a,b\nx\"y,z\n"}) {
    try {
      readCsv(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
}

TEST(ExamdbWrite, ImportMakesTheBankAndAppendsWithFieldsIntact) {
  Dir dir;
  const std::string db = dir / "chose.mdb";
  const std::string csv =
      dir.write("q.csv",
                "question,a,b,c,d,answer\n"
                "\"中国的首都，是哪里？\",上海,北京,\"广\n州\",\"南\"\"京\"\"\",B\n"
                "second,1,2,3,4,A\n");
  auto r = run({examdb_test::examdbProgram(), "import", db, "123", csv});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same two rows go in twice, so the export has a header and four rows, and out[3] is the
  // first row of the second run, with ID 3.
  r = run({examdb_test::examdbProgram(), "import", db, "123", csv});  // appends again
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto out = examdb_test::parseCsv(run({examdb_test::examdbProgram(), "export", db, "123"}).out);
  ASSERT_EQ(out.size(), 5u);
  // The CSV has no ID column, but the bank puts one first, so each field sits one place further
  // right in the export: c is 4 and d is 5.
  EXPECT_EQ(out[0][0].text, "ID");
  EXPECT_EQ(out[3][0].text, "3");
  EXPECT_EQ(out[3][1].text, "中国的首都，是哪里？");
  EXPECT_EQ(out[3][4].text, "广\n州");
  EXPECT_EQ(out[3][5].text, "南\"京\"");
  if (examdb_test::onPath("mdb-export")) {
    auto m = examdb_test::parseCsv(run({"mdb-export", db, "123"}).out);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[4][1].text, "second");
  }
  EXPECT_EQ(run({examdb_test::examdbProgram(), "check", db}).exitCode, 0);
}

TEST(ExamdbWrite, BadInputChangesNothing) {
  Dir dir;
  const std::string db = dir / "bank.mdb";
  struct Case {
    const char* csv;
    const char* message;
  };
  // In order: an unknown column, a row shorter than the header, a value for the column the bank
  // numbers itself, and an unclosed quote. The cases share one database path, so each must leave
  // no file for the next still to be a first import.
  const Case cases[] = {
      {"question,nope\nx,y\n", "no column 'nope'"},
      {"question,a\nx\n", "line 2"},
      {"ID,question\n5,x\n", "auto-number"},
      {"question\n\"unclosed\n", "not closed"},
  };
  for (const auto& c : cases) {
    const std::string csv = dir.write("bad.csv", c.csv);
    auto r = run({examdb_test::examdbProgram(), "import", db, "123", csv});
    EXPECT_EQ(r.exitCode, 1) << c.csv;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(db)) << "a failed first import leaves no file";
  }
}

// A row the engine refuses fails the import with the engine's error, its kind kept, the
// line put before its sentence: callers decide on the kind.
TEST(ExamdbWrite, ARefusedRowKeepsTheEnginesKind) {
  // The import is called in this process, not run as a program, because an exit code and a message
  // could not show the exception's type. The runtime therefore has to be started and stopped here.
  ASSERT_TRUE(mdb::startRuntime());
  Dir dir;
  const std::string db = dir / "bank.mdb";
  const std::string csv = dir.write("long.csv", "question\n" + std::string(256, 'x') + "\n");
  const std::vector<std::string> args{db, "123", csv};
  try {
    examdb::importCsv(args);
    ADD_FAILURE() << "a text of 256 characters went into a column of 255";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.kind(), mdb::ErrorKind::Other);
    EXPECT_STREQ(e.what(),
                 "line 2: the text of column 'question' has 256 characters, and the column "
                 "holds 255. Shorten it, or make the column longer (or a Memo) in Access.");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the engine's error lost its kind: " << e.what();
  }
  EXPECT_FALSE(fs::exists(db));
  mdb::stopRuntime();
}

TEST(ExamdbWrite, UpdateChangesMatchingRowsAndCheckFindsDamage) {
  Dir dir;
  const std::string db = dir / "bank.mdb";
  const std::string csv = dir.write("q.csv", "question,answer\none,A\ntwo,B\nthree,A\n");
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", db, "123", csv}).exitCode, 0);
  // Rows 1 and 3 have answer A, so two rows change, and both --set pairs must land in each. Row 2
  // is read back below to show it was left alone.
  auto r = run({examdb_test::examdbProgram(), "update", db, "123", "--where", "answer=A", "--set",
                "question=changed", "--set", "d=新的"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "2 rows updated\n");
  auto out = examdb_test::parseCsv(run({examdb_test::examdbProgram(), "export", db, "123"}).out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1][1].text, "changed");
  EXPECT_EQ(out[1][5].text, "新的");
  EXPECT_EQ(out[2][1].text, "two");
  EXPECT_EQ(
      run({examdb_test::examdbProgram(), "update", db, "123", "--where", "ID=1", "--set", "ID=7"})
          .exitCode,
      1);
  // The bank must pass before it is damaged, or the failure below could have another cause.
  ASSERT_EQ(run({examdb_test::examdbProgram(), "check", db}).exitCode, 0);

  // A row count that disagrees with the rows is found.
  {
    // Opening for both reading and writing keeps the file's contents, where writing alone would
    // empty it. The braces close the stream, so the bytes are on file before check runs.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // The table's definition is the first page after the catalog's (page 5 of a new bank).
    f.seekp(5 * 4096 + 16);
    // A little-endian 9, written over the row count at byte 5 * 4096 + 16 = 20496, while the table
    // holds three rows.
    const char wrong[4] = {9, 0, 0, 0};
    f.write(wrong, 4);
  }
  r = run({examdb_test::examdbProgram(), "check", db});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("records 9 rows"), std::string::npos) << r.out;
}

}  // namespace
