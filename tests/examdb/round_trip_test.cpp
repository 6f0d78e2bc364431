// A bank kept in a spreadsheet: a list made in LibreOffice Calc imported, exported as CSV
// or as a workbook, edited, and put back with import --update, as a teacher does it; the
// bank read back by mdbtools, a reader of its own.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

constexpr int kLimit = 60;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The table as mdbtools reads it.
std::vector<Row> oracle(const std::string& bank) {
  const RunResult r = run({"mdb-export", bank, "123"});
  if (r.exitCode != 0) throw std::runtime_error("mdb-export failed: " + r.err);
  return parseCsv(r.out);
}

// Replaces `from` by `to` in the first sheet's XML of the workbook at `path`, as an edit in
// a spreadsheet program changes one cell.
void editWorkbook(const std::string& path, const std::string& from, const std::string& to) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), 0, &code);
  ASSERT_NE(zip, nullptr);
  const zip_int64_t index = zip_name_locate(zip, "xl/worksheets/sheet1.xml", 0);
  ASSERT_GE(index, 0);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st), 0);
  std::string xml(st.size, '\0');
  zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zip_fread(f, xml.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  const std::size_t at = xml.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  xml.replace(at, from.size(), to);
  zip_source_t* source = zip_source_buffer(zip, xml.data(), xml.size(), 0);
  ASSERT_NE(source, nullptr);
  ASSERT_GE(zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0), 0);
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);  // reads `xml` here
}

struct TripCase {
  const char* name;
  const char* made;    // the list the bank was made from, by LibreOffice Calc
  const char* format;  // of the export the teacher edits
  friend void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public testing::TestWithParam<TripCase> {};

// Put straight back, an export changes nothing, not a byte; edited, only the cell changed
// is written, a row without an ID is appended, a row of empty fields skipped; the rest of
// the bank reads as before in mdbtools.
TEST_P(RoundTrip, ExportEditImportUpdate) {
  if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export (Debian package mdbtools) is missing";
  const TripCase& c = GetParam();
  const bool xlsx = std::string(c.format) == "xlsx";
  Scratch dir;
  const std::string bank = dir / "chose.mdb";
  RunResult r = run({examdbProgram(), "import", bank, "123", sheetFixture(c.made)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> before = oracle(bank);
  ASSERT_EQ(before.size(), 6u);
  const std::string bytes = readBytes(bank);

  const std::string sheet = dir / (std::string("bank.") + c.format);
  r = run({examdbProgram(), "export", bank, "123", "--format", c.format, "--output", sheet});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runWithin(kLimit, {examdbProgram(), "import", bank, "123", sheet, "--update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "123: 0 rows changed, 0 appended, 5 left as they were\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readBytes(bank), bytes) << "an export put back changed the bank";

  // The teacher's edit: the question of ID 2 reworded; in CSV also a new question without
  // an ID and a row of empty fields, as a spreadsheet saves a row once touched.
  if (xlsx) {
    editWorkbook(sheet, "下列哪一项是正确的？", "下列哪一项是错误的？");
  } else {
    std::string text = readBytes(sheet);
    const std::size_t at = text.find("下列哪一项是正确的？");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("下列哪一项是正确的？").size(), "下列哪一项是错误的？");
    dir.write("bank.csv", text + ",,,,,,\n,新加的题目,甲,乙,丙,丁,B\n");
  }
  r = runWithin(kLimit, {examdbProgram(), "import", bank, "123", sheet, "--update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, xlsx ? "123: 1 row changed, 0 appended, 4 left as they were\n"
                        : "123: 1 row changed, 1 appended, 4 left as they were (1 row of empty "
                          "fields skipped)\n");

  std::vector<Row> after = oracle(bank);
  ASSERT_EQ(after.size(), xlsx ? 6u : 7u);
  EXPECT_EQ(after[2][1].text, "下列哪一项是错误的？\n（单选）");
  after[2][1].text = before[2][1].text;
  for (std::size_t i = 0; i < before.size(); ++i)
    for (std::size_t k = 0; k < before[i].size(); ++k)
      EXPECT_EQ(after[i][k].text, before[i][k].text) << "row " << i << " column " << k;
  if (!xlsx) {
    EXPECT_EQ(after[6][0].text, "6");
    EXPECT_EQ(after[6][1].text, "新加的题目");
    EXPECT_EQ(after[6][6].text, "B");
  }
  r = run({examdbProgram(), "check", bank});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         testing::Values(TripCase{"FromXlsxByCsv", "questions.xlsx", "csv"},
                                         TripCase{"FromXlsxByXlsx", "questions.xlsx", "xlsx"},
                                         TripCase{"FromOdsByCsv", "questions.ods", "csv"},
                                         TripCase{"FromOdsByXlsx", "questions.ods", "xlsx"}),
                         [](const testing::TestParamInfo<TripCase>& info) {
                           return info.param.name;
                         });

// Every table of every fixture bank (Access's own, Jet 3, Jet 4 and 2007-2019): its export,
// as CSV and as a workbook, put straight back with --update, changes not a byte; a table
// the import refuses (no key of one column, calculated columns) is left as it was too.
TEST(RoundTrip, EveryFixtureTablePutBackChangesNothing) {
  std::size_t same = 0;
  for (const char* folder : {"jet3", "jet4", "banks", "ace"}) {
    for (const std::string& file : fixtureFiles(folder)) {
      Scratch dir;
      const std::string bank = dir / fs::path(file).filename().string();
      fs::copy_file(fixture(file), bank);
      const RunResult tables = run({examdbProgram(), "tables", bank});
      std::size_t start = 0;
      for (std::size_t end; (end = tables.out.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string table = tables.out.substr(start, end - start);
        for (const char* format : {"csv", "xlsx"}) {
          SCOPED_TRACE(file + " " + table + " " + format);
          const std::string out = dir / (std::string("export.") + format);
          if (run({examdbProgram(), "export", bank, table, "--format", format, "--output", out})
                  .exitCode != 0)
            continue;  // more rows or longer text than a sheet holds
          const std::string before = readBytes(bank);
          const RunResult r =
              runWithin(kLimit, {examdbProgram(), "import", bank, table, out, "--update"});
          ASSERT_FALSE(r.timedOut);
          EXPECT_TRUE(readBytes(bank) == before) << "the bank changed: " << r.out << r.err;
          if (r.exitCode != 0) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            continue;
          }
          EXPECT_TRUE(contains(r.out, ": 0 rows changed, 0 appended, ")) << r.out;
          ++same;
        }
      }
    }
  }
  EXPECT_GE(same, 100u);
}

// The same list put in twice, and the same questions saved by Calc in its other format:
// appended again with a warning naming the rows, by their text.
TEST(ImportTwice, IsWarnedAboutByTheRowsText) {
  Scratch dir;
  const std::string bank = dir / "chose.mdb";
  ASSERT_EQ(run({examdbProgram(), "import", bank, "123", sheetFixture("questions.xlsx")}).exitCode,
            0);
  for (const char* again : {"questions.xlsx", "questions.ods", "questions.csv"}) {
    const RunResult r = run({examdbProgram(), "import", bank, "123", sheetFixture(again)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5 rows imported into 123\n");
    // The CSV's second question holds a line break: its rows start on lines 2, 3, 5, 6, 7.
    const std::string where =
        std::string(again).ends_with(".csv") ? "line 2, 3, 5, 6 and 7" : "row 2, 3, 4, 5 and 6";
    EXPECT_TRUE(contains(r.err, "examdb: warning: 5 rows of the list (" + where +
                                    ") stood in table '123' already, with the same text"))
        << again << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "--update")) << r.err;
  }
  // A new question is no repeat.
  const RunResult r = run({examdbProgram(), "import", bank, "123",
                           dir.write("new.csv", "question,a,b,c,d,answer\n新题,1,2,3,4,A\n")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace examdb_test
