// examdb import of CSV files as spreadsheets save them: in the ANSI code page of a Chinese
// Windows, in UTF-16, with a byte order mark, with CRLF row ends and line breaks in fields;
// and update's assignments written as its usage line shows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

// UTF-16LE with a byte order mark, as Excel saves "Unicode text".
std::string utf16le(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

const char kUtf8[] = "question,a,answer\r\n\"中国\n北京\",上海,B\r\nplain,\"x,y\",C\r\n";
// The same text in GBK (code page 936): 中国 D6D0 B9FA, 北京 B1B1 BEA9, 上海 C9CF BAA3.
const char kGbk[] =
    "question,a,answer\r\n\"\xD6\xD0\xB9\xFA\n\xB1\xB1\xBE\xA9\",\xC9\xCF\xBA\xA3,B\r\n"
    "plain,\"x,y\",C\r\n";

struct EncodingCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> options;
  std::string question;  // the first row's question as exported
  std::string a;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }
};

class ImportEncoding : public testing::TestWithParam<EncodingCase> {};

// Every case has CRLF row ends, a quoted field holding a line break and one holding a comma.
TEST_P(ImportEncoding, ReadsTheTextAsItWasWritten) {
  const EncodingCase& c = GetParam();
  Scratch dir;
  const std::string db = dir / "chose.mdb";
  std::vector<std::string> argv{examdbProgram(), "import", db, "123", dir.write("q.csv", c.bytes)};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  const RunResult r = run(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "2 rows imported into 123\n");

  const RunResult out = run({examdbProgram(), "export", db, "123"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  const std::vector<Row> rows = parseCsv(out.out);
  ASSERT_EQ(rows.size(), 3u) << out.out;
  ASSERT_EQ(rows[0].size(), 7u);
  EXPECT_EQ(rows[0][1].text, "question");  // no byte order mark left in the first name
  EXPECT_EQ(rows[1][1].text, c.question);
  EXPECT_EQ(rows[1][2].text, c.a);
  EXPECT_EQ(rows[1][6].text, "B");  // the row ends in CRLF: no CR kept in the last field
  EXPECT_EQ(rows[2][1].text, "plain");
  EXPECT_EQ(rows[2][2].text, "x,y");
  EXPECT_EQ(rows[2][6].text, "C");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportEncoding,
    testing::Values(
        EncodingCase{"Utf8ByDefault", kUtf8, {}, "中国\n北京", "上海"},
        EncodingCase{"Utf8WithBom", std::string("\xEF\xBB\xBF") + kUtf8, {}, "中国\n北京", "上海"},
        EncodingCase{"BomDecidesOverTheOption",
                     std::string("\xEF\xBB\xBF") + kUtf8,
                     {"--encoding", "gbk"},
                     "中国\n北京",
                     "上海"},
        EncodingCase{"Gbk", kGbk, {"--encoding", "gbk"}, "中国\n北京", "上海"},
        EncodingCase{"GbkNamedInCapitals", kGbk, {"--encoding", "GBK"}, "中国\n北京", "上海"},
        EncodingCase{"Gb18030", kGbk, {"--encoding", "gb18030"}, "中国\n北京", "上海"},
        // 中國 A4A4 B0EA, 北京 A55F A8CA, 上海 A457 AEFC: second bytes in the ASCII range.
        EncodingCase{"Big5",
                     "question,a,answer\r\n\"\xA4\xA4\xB0\xEA\n\xA5\x5F\xA8\xCA\",\xA4\x57\xAE\xFC,"
                     "B\r\nplain,\"x,y\",C\r\n",
                     {"--encoding", "big5"},
                     "中國\n北京",
                     "上海"},
        EncodingCase{"Utf16WithBom",
                     utf16le(u"question,a,answer\r\n\"中国\n北京\",上海,B\r\nplain,\"x,y\",C\r\n"),
                     {"--encoding", "utf-16"},
                     "中国\n北京",
                     "上海"},
        EncodingCase{"Utf16BomWithoutTheOption",
                     utf16le(u"question,a,answer\r\n\"中国\n北京\",上海,B\r\nplain,\"x,y\",C\r\n"),
                     {},
                     "中国\n北京",
                     "上海"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> options;
  std::vector<std::string> says;  // parts of the message
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class ImportRefused : public testing::TestWithParam<RefusedCase> {};

// Text that is not in the encoding fails naming the line, and neither makes a new file
// nor changes an existing one.
TEST_P(ImportRefused, NamesTheLineAndWritesNothing) {
  const RefusedCase& c = GetParam();
  Scratch dir;
  const std::string csv = dir.write("q.csv", c.bytes);
  const std::string fresh = dir / "fresh.mdb";
  const std::string kept = dir / "kept.mdb";
  ASSERT_EQ(run({examdbProgram(), "import", kept, "123", dir.write("ok.csv", kUtf8)}).exitCode, 0);
  const std::string before = readBytes(kept);

  for (const std::string& db : {fresh, kept}) {
    std::vector<std::string> argv{examdbProgram(), "import", db, "123", csv};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 1) << db;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("examdb: ", 0), 0u) << r.err;
    for (const std::string& part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(readBytes(kept), before);
  EXPECT_FALSE(fs::exists(kept + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRefused,
    testing::Values(RefusedCase{"GbkWithoutTheOption",
                                kGbk,
                                {},
                                {"line 2: the text is not valid UTF-8", "--encoding gbk"}},
                    // 0x81 starts a two-byte GBK character; a comma cannot end it.
                    RefusedCase{"NotGbk",
                                "question,a,answer\r\nok,x,A\r\nbad\x81,x,A\r\n",
                                {"--encoding", "gbk"},
                                {"line 3: the text is not valid GBK"}},
                    RefusedCase{"Utf16CutInACharacter",
                                utf16le(u"question,a,answer\nx,y,A\n") + "\x41",
                                {},
                                {"line 3: the text is not valid UTF-16"}}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Typed columns take a field as the engine reads its value's text: blanks around it and a
// sign allowed, a date before 1899-12-30 stored as Access keeps it (shown back the same),
// and a day its month has not, or a number that is none, refused naming the line.
TEST(ImportTyped, ValuesAsTheEngineReadsThem) {
  Scratch dir;
  const std::string bank = dir / "bank.mdb";
  fs::copy_file(fixture("jet4/testV2000.mdb"), bank);
  RunResult r = run({examdbProgram(), "import", bank, "Table1",
                     dir.write("ok.csv", "A,F,G,H,I\nnew, 2.5 ,1899-12-29 06:00,+3.5,yes\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> rows = parseCsv(run({examdbProgram(), "export", bank, "Table1"}).out);
  ASSERT_GE(rows.size(), 2u);
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < rows[0].size(); ++i) at[rows[0][i].text] = i;
  const Row& added = rows.back();
  EXPECT_EQ(added[at["A"]].text, "new");
  EXPECT_EQ(added[at["F"]].text, "2.5");
  EXPECT_EQ(added[at["G"]].text, "1899-12-29 06:00:00");
  EXPECT_EQ(added[at["H"]].text, "3.5000");
  EXPECT_EQ(added[at["I"]].text, "1");
  const std::string before = readBytes(bank);
  for (const auto& [csv, says] : std::vector<std::pair<std::string, std::string>>{
           {"A,G\nx,2024-02-30\n", "line 2: '2024-02-30' is not a value of column 'G'."},
           {"A,F\nx,nan\n", "line 2: 'nan' is not a value of column 'F'."},
           {"A,H\nx,1e300\n", "line 2: '1e300' is not a value of column 'H'."}}) {
    r = run({examdbProgram(), "import", bank, "Table1", dir.write("bad.csv", csv)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "examdb: " + says + "\n");
  }
  EXPECT_EQ(readBytes(bank), before);
}

// A Numeric column takes its digits whole; more decimal places than it keeps are refused
// by the engine, naming the line.
TEST(ImportTyped, NumericDigitsWhole) {
  Scratch dir;
  const std::string bank = dir / "bank.mdb";
  fs::copy_file(fixture("jet4/fixedNumericTestV2000.mdb"), bank);
  RunResult r = run({examdbProgram(), "import", bank, "test",
                     dir.write("ok.csv", "col1,col2,col3\nx,123456789012345678,-5\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> rows = parseCsv(run({examdbProgram(), "export", bank, "test"}).out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][1].text, "123456789012345678");
  EXPECT_EQ(rows[2][2].text, "-5");
  const std::string before = readBytes(bank);
  r = run({examdbProgram(), "import", bank, "test", dir.write("bad.csv", "col1,col2\ny,1.5\n")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "examdb: line 2: The value 1.5 has more decimal places than field 'col2' keeps (0).\n");
  EXPECT_EQ(readBytes(bank), before);
}

TEST(ImportEncodingOption, UnknownOrRepeatedIsAWrongCall) {
  Scratch dir;
  const std::string csv = dir.write("q.csv", kUtf8);
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--encoding", "latin-9"},
                                                  {"--encoding"},
                                                  {"--encoding", "gbk", "--encoding", "big5"}}) {
    std::vector<std::string> argv{examdbProgram(), "import", dir / "b.mdb", "123", csv};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 2) << options.back();
    EXPECT_NE(r.err.find("usage: examdb import"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "b.mdb"));
  }
}

// "--set COLUMN=VALUE..." takes several assignments after one --set, and more --set after.
TEST(Update, TakesSeveralAssignmentsAfterOneSet) {
  Scratch dir;
  const std::string db = dir / "bank.mdb";
  ASSERT_EQ(run({examdbProgram(), "import", db, "123", dir.write("q.csv", kUtf8)}).exitCode, 0);
  const RunResult r = run({examdbProgram(), "update", db, "123", "--where", "answer=C", "--set",
                           "a=新", "answer=D", "question=", "--set", "b=two"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1 row updated\n");
  const std::vector<Row> rows = parseCsv(run({examdbProgram(), "export", db, "123"}).out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[2][1].isNull());  // an empty VALUE makes the field null
  EXPECT_EQ(rows[2][2].text, "新");
  EXPECT_EQ(rows[2][3].text, "two");
  EXPECT_EQ(rows[2][6].text, "D");
  EXPECT_EQ(rows[1][2].text, "上海");  // the other row is untouched
}

}  // namespace
}  // namespace examdb_test
