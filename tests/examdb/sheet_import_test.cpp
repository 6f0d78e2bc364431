// examdb import of .xlsx and .ods workbooks saved by LibreOffice and openpyxl, and export
// as .xlsx: the same rows as CSV by mdb-export's reading, bad workbooks refused in one
// line with the bank as it was, and an exported workbook read back by openpyxl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

const char kNoOracle[] =
    "mdb-export (Debian package mdbtools) is not installed; install it to compare with an "
    "independent reader";

// The workbooks LibreOffice made from a CSV file give the bank the CSV file gives, as
// mdbtools reads both: text with line breaks, quotes and leading zeros into the question
// table; numbers, dates, currency and yes/no values into a table of those kinds.
TEST(SheetImport, SameRowsAsTheCsvTheyWereMadeFrom) {
  if (!onPath("mdb-export")) GTEST_SKIP() << kNoOracle;
  struct Case {
    const char* stem;
    std::string bank;  // copied first; empty for a new bank
    const char* table;
  };
  for (const Case& c : {Case{"questions", "", "123"},
                        Case{"typed", fixture("jet4/testV2000.mdb").string(), "Table1"}}) {
    Scratch dir;
    std::string expected;
    for (const char* ext : {"csv", "xlsx", "ods"}) {
      SCOPED_TRACE(std::string(c.stem) + "." + ext);
      const std::string bank = dir / (std::string(ext) + ".mdb");
      if (!c.bank.empty()) fs::copy_file(c.bank, bank);
      const RunResult r = run({examdbProgram(), "import", bank, c.table,
                               sheetFixture(std::string(c.stem) + "." + ext)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const RunResult oracle = run({"mdb-export", bank, c.table});
      ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
      if (expected.empty()) {
        expected = oracle.out;
        EXPECT_GE(parseCsv(expected).size(), 4u) << expected;
      } else {
        EXPECT_EQ(oracle.out, expected);
      }
    }
  }
}

// Into text columns a sheet's numbers and dates go as they are shown, into the question
// table's default columns here; empty rows and a sheet named by --sheet.
TEST(SheetImport, TextColumnsTakeTheShownText) {
  Scratch dir;
  const std::string bank = dir / "bank.mdb";
  RunResult r = run({examdbProgram(), "import", bank, "123", sheetFixture("features.xlsx")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "8 rows imported into 123\n");
  r = run(
      {examdbProgram(), "import", bank, "123", sheetFixture("features.ods"), "--sheet", "第二页"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> rows = parseCsv(run({examdbProgram(), "export", bank, "123"}).out);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[2][1].text, "下面哪一句正确？（单选）");
  EXPECT_EQ(rows[2][2].text, "第一行\n第二行");
  EXPECT_EQ(rows[2][3].text, "007");
  EXPECT_EQ(rows[2][4].text, "123456789012345");
  EXPECT_EQ(rows[2][5].text, "1");
  EXPECT_EQ(rows[3][5].text, "2024年9月10日");
  EXPECT_EQ(rows[4][2].text, "TRUE");
  EXPECT_TRUE(rows[4][5].isNull());
  EXPECT_EQ(rows[9][1].text, "第二页的题目");
  EXPECT_EQ(rows[9][6].text, "D");
}

// A list piped in, named "-" or /dev/stdin, gives the bank its file gives: CSV and both
// kinds of workbook told by their first bytes, --sheet and --encoding as for a file; an
// empty pipe and an .xls say so, naming standard input.
TEST(SheetImport, FromAPipe) {
  Scratch dir;
  for (const char* file : {"questions.csv", "questions.xlsx", "questions.ods", "features.ods"}) {
    std::vector<std::string> options;
    if (std::string(file) == "features.ods") options = {"--sheet", "第二页"};
    auto import = [&](const std::string& bank, const std::string& list, const std::string* in) {
      std::vector<std::string> argv{examdbProgram(), "import", bank, "123", list};
      argv.insert(argv.end(), options.begin(), options.end());
      return in ? run(argv, *in) : run(argv);
    };
    const std::string fromFile = dir / "file.mdb";
    fs::remove(fromFile);
    RunResult r = import(fromFile, sheetFixture(file), nullptr);
    ASSERT_EQ(r.exitCode, 0) << file << ": " << r.err;
    const std::string expected = run({examdbProgram(), "export", fromFile, "123"}).out;
    const std::string bytes = readBytes(sheetFixture(file));
    for (const char* name : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(std::string(file) + " as " + name);
      const std::string bank = dir / "pipe.mdb";
      fs::remove(bank);
      const RunResult piped = import(bank, name, &bytes);
      ASSERT_EQ(piped.exitCode, 0) << piped.err;
      EXPECT_EQ(piped.out, r.out);
      EXPECT_EQ(run({examdbProgram(), "export", bank, "123"}).out, expected);
    }
  }
  // GBK text through a pipe, decoded as asked.
  const std::string gbk = "question,answer\n\xC4\xE3\xBA\xC3,A\n";  // 你好
  const std::string bank = dir / "gbk.mdb";
  RunResult r = run({examdbProgram(), "import", bank, "123", "-", "--encoding", "gbk"}, gbk);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(parseCsv(run({examdbProgram(), "export", bank, "123"}).out)[1][1].text, "你好");

  const struct {
    std::string bytes;
    std::vector<std::string> options;
    std::string says;
  } refused[] = {
      {"", {}, "'standard input' is empty: it needs a header row."},
      {readBytes(sheetFixture("questions.xls")),
       {},
       "'standard input' is an Excel 97-2003 workbook (.xls), which examdb does not read; save "
       "it as an Excel workbook (.xlsx) or OpenDocument spreadsheet (.ods) and import that."},
      {"question\nQ\n",
       {"--sheet", "S"},
       "'standard input' is CSV text, which has no sheets; --sheet is for .xlsx and .ods "
       "workbooks."},
      {readBytes(sheetFixture("questions.xlsx")),
       {"--encoding", "gbk"},
       "'standard input' is an xlsx workbook, which keeps its own text encoding; leave out "
       "--encoding."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    const std::string fresh = dir / "fresh.mdb";
    std::vector<std::string> argv{examdbProgram(), "import", fresh, "123", "-"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const RunResult refusedRun = run(argv, c.bytes);
    EXPECT_EQ(refusedRun.exitCode, 1);
    EXPECT_EQ(refusedRun.err, "examdb: " + c.says + "\n");
    EXPECT_FALSE(fs::exists(fresh));
  }
  // /dev/stdin from an empty pipe is named as given.
  const RunResult empty =
      run({examdbProgram(), "import", dir / "fresh.mdb", "123", "/dev/stdin"}, std::string());
  EXPECT_EQ(empty.err, "examdb: '/dev/stdin' is empty: it needs a header row.\n");
}

// A minimal OLE compound file whose directory names `streams`: the container of an .xls
// and of a password-protected .xlsx.
std::string oleFile(const std::vector<std::u16string>& streams) {
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes.resize(512, '\0');
  for (const std::u16string& name : streams) {
    std::string entry(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) entry[2 * i] = static_cast<char>(name[i]);
    entry[64] = static_cast<char>((name.size() + 1) * 2);
    bytes += entry;
  }
  bytes.resize(1024, '\0');
  return bytes;
}

struct RefusedCase {
  const char* name;
  std::string file;   // a fixture, or
  std::string bytes;  // a file's bytes made here
  std::vector<std::string> options;
  std::string says;  // the whole message after "examdb: ", the file's name standing as %
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

std::string truncated(const std::string& fixtureName) {
  const std::string bytes = readBytes(sheetFixture(fixtureName));
  return bytes.substr(0, bytes.size() / 2);
}

// Deflated data with bytes changed in it, the archive's directory intact.
std::string corrupted(const std::string& fixtureName) {
  std::string bytes = readBytes(sheetFixture(fixtureName));
  for (std::size_t i = 200; i < 230 && i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

class SheetRefused : public testing::TestWithParam<RefusedCase> {};

// One plain line, exit 1, no new bank made and an existing one unchanged.
TEST_P(SheetRefused, OneLineAndTheBankAsItWas) {
  const RefusedCase& c = GetParam();
  Scratch dir;
  const std::string input = c.file.empty() ? dir.write("input", c.bytes) : sheetFixture(c.file);
  const std::string fresh = dir / "fresh.mdb", kept = dir / "kept.mdb";
  ASSERT_EQ(run({examdbProgram(), "import", kept, "123", sheetFixture("questions.csv")}).exitCode,
            0);
  const std::string before = readBytes(kept);
  std::string says = c.says;
  if (const std::size_t at = says.find('%'); at != std::string::npos) says.replace(at, 1, input);
  for (const std::string& bank : {fresh, kept}) {
    std::vector<std::string> argv{examdbProgram(), "import", bank, "123", input};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 1) << bank;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "examdb: " + says + "\n");
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(fresh + ".new"));
  EXPECT_EQ(readBytes(kept), before);
  EXPECT_FALSE(fs::exists(kept + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetRefused,
    testing::Values(
        RefusedCase{"Xls",
                    "questions.xls",
                    "",
                    {},
                    "'%' is an Excel 97-2003 workbook (.xls), which examdb does not read; save it "
                    "as an Excel workbook (.xlsx) or OpenDocument spreadsheet (.ods) and import "
                    "that."},
        RefusedCase{"Encrypted",
                    "",
                    oleFile({u"Root Entry", u"EncryptionInfo", u"EncryptedPackage"}),
                    {},
                    "'%' is a password-protected (encrypted) workbook; save a copy without a "
                    "password as .xlsx or .ods and import that."},
        RefusedCase{"Truncated",
                    "",
                    truncated("questions.xlsx"),
                    {},
                    "'%' is damaged or cut short: its zip archive cannot be read (Not a zip "
                    "archive)."},
        RefusedCase{"TruncatedOds",
                    "",
                    truncated("questions.ods"),
                    {},
                    "'%' is damaged or cut short: its zip archive cannot be read (Not a zip "
                    "archive)."},
        RefusedCase{"Corrupted",
                    "",
                    corrupted("questions.xlsx"),
                    {},
                    "'%' is damaged: its part _rels/.rels cannot be unpacked (Zlib error: data "
                    "error)."},
        RefusedCase{"ZipBomb",
                    "bomb.xlsx",
                    "",
                    {},
                    "'%' unpacks to more than 100 times its own size, which no workbook does (it "
                    "may be a zip bomb); examdb reads no further."},
        RefusedCase{"MalformedXml",
                    "malformed.xlsx",
                    "",
                    {},
                    "'%' is damaged: its part xl/worksheets/sheet1.xml is not well-formed XML "
                    "(line 1: not well-formed (invalid token))."},
        RefusedCase{"NotAWorkbook",
                    "not-a-workbook.zip",
                    "",
                    {},
                    "'%' is a zip archive but not a workbook (.xlsx or .ods); save the questions "
                    "as one of those, or as CSV."},
        RefusedCase{"MergedCells",
                    "merged.xlsx",
                    "",
                    {},
                    "Sheet '题库' of '%' has merged cells (B3:C3); unmerge them so that each "
                    "value stands in its own cell, one question a row."},
        RefusedCase{"TwoHeaderRows",
                    "two-headers.xlsx",
                    "",
                    {},
                    "Sheet 'Sheet' of '%' has several header rows: row 2 names the table's "
                    "columns, so delete the rows above it; the first row must name the columns."},
        RefusedCase{"NoHeaderRow",
                    "no-header.xlsx",
                    "",
                    {},
                    "Sheet 'Sheet' of '%' has no header row: its row 1 holds a number in A1, "
                    "where the column names belong."},
        RefusedCase{"CellTooLong",
                    "long-cell.xlsx",
                    "",
                    {},
                    "row 3: the text of column 'question' has 256 characters, and the column "
                    "holds 255. Shorten it, or make the column longer (or a Memo) in Access."},
        RefusedCase{"NoSuchSheet",
                    "features.ods",
                    "",
                    {"--sheet", "第三页"},
                    "'%' has no sheet '第三页'; its sheets are '题库', '第二页'."},
        RefusedCase{"EncodingOfAWorkbook",
                    "questions.xlsx",
                    "",
                    {"--encoding", "gbk"},
                    "'%' is an xlsx workbook, which keeps its own text encoding; leave out "
                    "--encoding."},
        RefusedCase{"SheetOfCsv",
                    "questions.csv",
                    "",
                    {"--sheet", "题库"},
                    "'%' is CSV text, which has no sheets; --sheet is for .xlsx and .ods "
                    "workbooks."}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --format xlsx writes a workbook, never to stdout; --output writes CSV into a file as the
// export to stdout would; neither writes over the bank.
TEST(SheetExport, OptionsAndTheBankItself) {
  Scratch dir;
  const std::string bank = dir / "bank.mdb";
  ASSERT_EQ(run({examdbProgram(), "import", bank, "123", sheetFixture("questions.csv")}).exitCode,
            0);
  const std::string before = readBytes(bank);
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--format", "pdf"},
        {"--format", "xlsx", "--output", dir / "o.xlsx", "--bom"}}) {
    std::vector<std::string> argv{examdbProgram(), "export", bank, "123"};
    argv.insert(argv.end(), wrong.begin(), wrong.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 2) << wrong[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: examdb export"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.xlsx"));
  // A workbook goes to standard output when that is no terminal (a pipe here), with no
  // words mixed into it.
  const RunResult piped = run({examdbProgram(), "export", bank, "123", "--format", "xlsx"});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out.substr(0, 4), std::string("PK\x03\x04", 4));
  for (const char* format : {"csv", "xlsx"}) {
    const RunResult r =
        run({examdbProgram(), "export", bank, "123", "--format", format, "--output", bank});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "examdb: '" + bank + "' is the bank itself; --output must name another file.\n");
  }
  EXPECT_EQ(readBytes(bank), before);

  // A failed export into a device leaves the device alone.
  const RunResult missing =
      run({examdbProgram(), "export", bank, "NoSuchTable", "--output", "/dev/null"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(fs::exists("/dev/null"));
  for (const char* format : {"csv", "xlsx"}) {  // and no file begun is left behind
    const std::string out = dir / (std::string("gone.") + format);
    EXPECT_EQ(
        run({examdbProgram(), "export", bank, "NoSuchTable", "--format", format, "--output", out})
            .exitCode,
        1);
    EXPECT_FALSE(fs::exists(out)) << format;
  }

  const RunResult csv = run({examdbProgram(), "export", bank, "123", "--output", dir / "o.csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "5 rows exported to " + dir / "o.csv" + "\n");
  EXPECT_EQ(readBytes(dir / "o.csv"), run({examdbProgram(), "export", bank, "123"}).out);
}

// An exported workbook holds the cells of the CSV export as openpyxl reads it back: text as
// text (Chinese, line breaks, "007"), numbers, dates and yes/no values as such; the header
// bold and frozen, the columns sized.
TEST(SheetExport, ReadBackGivesTheSameCells) {
  Scratch dir;
  struct Case {
    std::string source, table;
  };
  const std::string questions = dir / "questions.mdb";
  ASSERT_EQ(
      run({examdbProgram(), "import", questions, "123", sheetFixture("questions.csv")}).exitCode,
      0);
  for (const Case& c : {Case{questions, "123"}, Case{fixture("jet4/testV2000.mdb"), "Table1"}}) {
    SCOPED_TRACE(c.table);
    const std::string out = dir / (c.table + ".xlsx");
    const RunResult r =
        run({examdbProgram(), "export", c.source, c.table, "--format", "xlsx", "--output", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string csv = run({examdbProgram(), "export", c.source, c.table}).out;

    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (run({python, "-c", "import openpyxl"}).exitCode != 0)
      GTEST_SKIP() << "python3-openpyxl is not installed; it reads the workbook back";
    // Each cell as openpyxl reads it, in the form examdb's CSV writes it.
    const char* script = R"(
import sys, csv, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
w = csv.writer(sys.stdout, lineterminator="\n")
for row in ws.iter_rows(values_only=True):
    out = []
    for v in row:
        if v is None: out.append("")
        elif isinstance(v, bool): out.append("1" if v else "0")
        elif isinstance(v, datetime.datetime): out.append(v.strftime("%Y-%m-%d %H:%M:%S"))
        elif isinstance(v, float) and v.is_integer(): out.append(str(int(v)))
        else: out.append(str(v))
    w.writerow(out)
print("bold", ws["A1"].font.b, "frozen", ws.freeze_panes, "sized", ws.column_dimensions["B"].customWidth)
)";
    const RunResult py = run({python, "-c", script, out});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    const std::size_t tail = py.out.rfind("bold ");
    ASSERT_NE(tail, std::string::npos);
    EXPECT_EQ(py.out.substr(tail), "bold True frozen A2 sized True\n");
    const std::vector<Row> got = parseCsv(py.out.substr(0, tail)), want = parseCsv(csv);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t k = 0; k < want[i].size(); ++k) {
        std::string w = want[i][k].text;
        if (c.table == "Table1" && k == 7 && i > 0) {  // currency: 3.5000 as the number 3.5
          w.erase(w.find_last_not_of('0') + 1);
          if (w.back() == '.') w.pop_back();
        }
        EXPECT_EQ(got[i][k].text, w) << "row " << i << " column " << k;
      }
  }
}

}  // namespace
}  // namespace examdb_test
