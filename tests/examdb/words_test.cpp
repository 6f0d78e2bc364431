// Import's words for the mistakes a teacher makes most: each one plain line that says what
// to do, the bank left as it was where the import fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

// One row of the table that drives ImportWords. The test writes `list` to a file, runs examdb with
// `args`, then compares exit code, stdout and stderr with the last three fields. `exitCode` also
// selects the extra checks: any failure must leave the files untouched, and exit 1 must print a
// single line.
struct WordsCase {
  const char* name;
  std::string list;               // the list's bytes
  std::vector<std::string> args;  // after "examdb"; BANK and LIST stand for the paths
  int exitCode;
  // An empty string is a real expectation: the command must print nothing on stdout.
  std::string out;                // stdout, whole; "*" for any
  // Each part must occur somewhere in stderr. With an empty list stderr's wording is not checked,
  // though exit 1 still requires exactly one line.
  std::vector<std::string> says;  // parts of stderr
  // GoogleTest finds this by argument-dependent lookup and prints the case's name for the
  // parameter, instead of dumping the object's bytes.
  friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state: each case builds its own folder and bank, so cases can run in any order.
class ImportWords : public testing::TestWithParam<WordsCase> {};

// Builds a fresh bank, runs the case's command on it, and compares both files with their bytes
// from before the run.
TEST_P(ImportWords, OnePlainLineAndNothingLostOnFailure) {
  const WordsCase& c = GetParam();
  Scratch dir;
  const std::string bank = dir / "chose.mdb";
  // This import creates the bank with its table 123, which the cases then work on. It is an
  // assertion because nothing below means anything without that bank.
  ASSERT_EQ(run({examdbProgram(), "import", bank, "123", sheetFixture("questions.csv")}).exitCode,
            0);
  const std::string list = dir.write("list.csv", c.list);
  // Taken after the setup import, so only the command under test can make a difference.
  const std::string before = readBytes(bank);
  std::vector<std::string> argv{examdbProgram()};
  // Only an argument that is exactly BANK or LIST is replaced; the words inside a longer argument
  // stay as written.
  for (const std::string& a : c.args) argv.push_back(a == "BANK" ? bank : a == "LIST" ? list : a);
  const RunResult r = runWithin(30, argv);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  if (c.out != "*") {
    EXPECT_EQ(r.out, c.out);
  }
  for (const std::string& part : c.says)
    EXPECT_NE(r.err.find(part), std::string::npos) << "missing: " << part << "\nin: " << r.err;
  // A failure is told in exactly one line, newline included. Usage errors (exit 2) and warnings
  // beside a success are not held to this.
  if (c.exitCode == 1) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Covers usage errors as well as failures. The list is compared too because ArgumentsSwapped
  // passes it in the bank's place, where a write would destroy it.
  if (c.exitCode != 0) {
    EXPECT_EQ(readBytes(bank), before);
    EXPECT_EQ(readBytes(list), c.list) << "the list was written";
  }
  // Checked after success and failure alike: no finished command may leave a journal beside the
  // bank.
  EXPECT_FALSE(fs::exists(bank + "-journal"));
}

// These bytes are not valid UTF-8, since 0xD0 cannot follow 0xD6 there, so the case depends on the
// encoding option. A hex escape runs on as long as hex digits follow; the commas end the last one
// of each field.
const char kGbk[] = "question,a,answer\r\n\xD6\xD0\xB9\xFA,\xC9\xCF\xBA\xA3,B\r\n";  // 中国,上海

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportWords,
    testing::Values(
        WordsCase{"HeaderNamesTheTablesColumns",
                  "题目,A,B,C,D,答案\n1,2,3,4,5,A\n",
                  {"import", "BANK", "123", "LIST"},
                  1,
                  "",
                  {"examdb: line 1: table '123' has no column '题目'; its columns are ID, "
                   "question, a, b, c, d, answer. The first row must name columns of the "
                   "table.\n"}},
        WordsCase{"ArgumentsSwapped",
                  "question\nq\n",
                  {"import", "LIST", "123", "BANK"},
                  1,
                  "",
                  {"is an Access database, not a question list. The bank comes first and the "
                   "list last: examdb import BANK TABLE LIST."}},
        WordsCase{"TextOverTheColumnsSize",
                  "question,a\nok,x\n" + std::string(300, 'x') + ",y\n",
                  {"import", "BANK", "123", "LIST"},
                  1,
                  "",
                  {"examdb: line 3: the text of column 'question' has 300 characters, and the "
                   "column holds 255. Shorten it"}},
        WordsCase{"MistypedTable",
                  "question\nq\n",
                  {"import", "BANK", "12", "LIST"},
                  1,
                  "",
                  {"chose.mdb' has no table '12'; its tables are 123. Check the name, or add "
                   "--create-table to make a new table '12' in it.\n"}},
        WordsCase{"NewTableAskedFor",
                  "question\nq\n",
                  {"import", "BANK", "12", "LIST", "--create-table"},
                  0,
                  "1 row imported into 12\n",
                  {}},
        WordsCase{"ListWithoutAnswer",
                  "question,a,b,c,d\nq,1,2,3,4\n",
                  {"import", "BANK", "123", "LIST"},
                  0,
                  "1 row imported into 123\n",
                  {"examdb: warning: the list has no column answer, so the rows appended leave "
                   "it empty.\n"}},
        WordsCase{"RowsOfEmptyFieldsSkipped",
                  "question,a,b,c,d,answer\n,,,,,\nq,1,2,3,4,A\n\"\",,,,,\n,,,\n",
                  {"import", "BANK", "123", "LIST"},
                  0,
                  "1 row imported into 123 (3 rows of empty fields skipped)\n",
                  {}},
        WordsCase{"EncodingWithAnEqualsSign",
                  kGbk,
                  {"import", "BANK", "123", "LIST", "--encoding=gbk"},
                  0,
                  "1 row imported into 123\n",
                  {}},
        WordsCase{"UpdateWithEqualsSigns",
                  "",
                  {"update", "BANK", "123", "--where=ID=1", "--set=a=甲", "b=乙"},
                  0,
                  "1 row updated\n",
                  {}},
        WordsCase{"AutoNumberWithoutUpdate",
                  "ID,question\n1,x\n",
                  {"import", "BANK", "123", "LIST"},
                  1,
                  "",
                  {"line 1: column 'ID' is an auto-number, which the bank numbers itself. To "
                   "change the bank's rows by it (a list exported from the bank and edited), add "
                   "--update"}},
        WordsCase{"UpdateOfAnIdTheBankHasNot",
                  "ID,question\n1,x\n99,y\n",
                  {"import", "BANK", "123", "LIST", "--update"},
                  1,
                  "",
                  {"examdb: line 3: ID 99 is not in table '123'", "empty the cell"}},
        WordsCase{"UpdateOfAnIdTwice",
                  "ID,question\n1,x\n1,y\n",
                  {"import", "BANK", "123", "LIST", "--update"},
                  1,
                  "",
                  {"examdb: line 3: ID 1 stands in the list twice; keep one of its rows.\n"}},
        WordsCase{"UpdateChangesOnlyWhatDiffers",
                  "ID,answer\n1,A\n2,D\n,C\n",
                  {"import", "BANK", "123", "LIST", "--update"},
                  0,
                  "123: 1 row changed, 1 appended, 1 left as they were\n",
                  {"warning: the list has no column question, a, b, c, d"}},
        WordsCase{"FlagGivenAValue",
                  "question\nq\n",
                  {"import", "BANK", "123", "LIST", "--update=yes"},
                  2,
                  "",
                  {"--update takes no value"}}),
    [](const testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

// A bank the teacher cannot write is named with its owner and mode, and what to do.
TEST(ImportWords, ReadOnlyBankNamesOwnerAndMode) {
  Scratch dir;
  const std::string bank = dir / "chose.mdb";
  // The bank has to be made before the permissions below matter, while this process can still
  // write it.
  ASSERT_EQ(run({examdbProgram(), "import", bank, "123", sheetFixture("questions.csv")}).exitCode,
            0);
  const std::string list = dir.write("list.csv", "question\nq\n");
  // Words put before the command to change user; stays empty when the test does not run as root.
  std::vector<std::string> as;
  std::string says;
  if (::geteuid() == 0) {
    // As root every file can be written: run as nobody, who can only read it.
    if (!onPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Lets other users enter the folder and read in it, but not write there.
    fs::permissions(dir / "", fs::perms(0755));
    says = "' is read-only for nobody: it belongs to root, mode rw-r--r-- (644).";
  } else {
    // Clearing the write bits is enough here, because they bind an ordinary owner too. The user's
    // name varies, so the expected text stops before it.
    fs::permissions(bank, fs::perms(0444));
    says = "' is read-only for";
  }
  const std::string before = readBytes(bank);
  // Both commands that write to an existing bank must give the same explanation.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", bank, "123", list},
        {"update", bank, "123", "--where", "ID=1", "--set", "a=x"}}) {
    std::vector<std::string> argv = as;
    argv.push_back(examdbProgram());
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = runWithin(30, argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Its owner can let you write it"), std::string::npos) << r.err;
  }
  // One comparison after the loop covers both runs, as neither may change a byte.
  EXPECT_EQ(readBytes(bank), before);
}

// Help fits a terminal of 80 columns, every command's.
TEST(Help, NoLineOver80Columns) {
  // The empty name stands for the program's own help, `examdb --help`.
  for (const char* command :
       {"", "tables", "schema", "export", "import", "update", "users", "convert", "check"}) {
    std::vector<std::string> argv{examdbProgram()};
    if (*command) argv.push_back(command);
    argv.push_back("--help");
    const RunResult r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << command;
    std::size_t start = 0;
    // Takes one line per newline: for "ab\ncd\n" the pieces start at 0 and 3, and the search from
    // 6 finds nothing and ends the loop.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = r.out.substr(start, end - start);
      std::size_t columns = 0;
      // Counts UTF-8 characters, not bytes: continuation bytes have the form 10xxxxxx and add 0,
      // so a three-byte character adds 1.
      for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << command << ": " << line;
    }
  }
  // The table and the list are left out, which is a usage error; its text on stderr must keep to
  // the same width.
  const RunResult wrong = run({examdbProgram(), "import", "x.mdb"});
  EXPECT_EQ(wrong.exitCode, 2);
  for (std::size_t start = 0, end; (end = wrong.err.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LE(end - start, 80u) << wrong.err;
}

}  // namespace
}  // namespace examdb_test
