// examdb's command line: usage, errors and the files it must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

// One wrong command line and the name its test goes by. GoogleTest finds PrintTo through the
// argument's type and prints that name in its reports instead of the raw bytes of the struct.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state of its own; it only hands each case to the test body.
class WrongCall : public testing::TestWithParam<UsageCase> {};

// A wrong call exits with 2, while a call that is well formed but fails exits with 1, so a script
// can tell them apart. Stdout must stay empty, or the usage could end up in a file the output was
// sent to.
TEST_P(WrongCall, ExitsTwoWithUsageAndWritesNothing) {
  std::vector<std::string> argv{examdbProgram()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run(argv);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: examdb"), std::string::npos) << r.err;
}

// The last argument turns a case's name into the test's name, as in
// Cases/WrongCall.ExitsTwoWithUsageAndWritesNothing/NoCommand. GoogleTest requires these names to
// be unique and made of plain letters and digits, so a new case needs a name without spaces or
// dashes. In AssignmentWithoutEquals the lone "c" follows a good assignment, so each word after
// --set has to be looked at, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongCall,
    testing::Values(
        UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"dump", "x.mdb"}},
        UsageCase{"HelpOnAnUnknownCommand", {"help", "dump"}},
        UsageCase{"TooFewArguments", {"export", "x.mdb"}},
        UsageCase{"TooManyArguments", {"tables", "x.mdb", "Table1"}},
        UsageCase{"UnknownOption", {"export", "x.mdb", "Table1", "--crlf"}},
        UsageCase{"OptionOfAnotherCommand", {"tables", "x.mdb", "--bom"}},
        UsageCase{"SetWithoutValue", {"update", "x.mdb", "T", "--where", "a=1", "--set"}},
        UsageCase{"AssignmentWithoutEquals",
                  {"update", "x.mdb", "T", "--where", "a=1", "--set", "b=2", "c"}},
        UsageCase{"TwoWheres",
                  {"update", "x.mdb", "T", "--where", "a=1", "--where", "b=1", "--set", "c=2"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Asked-for help is the program's output, so it goes to stdout (to be paged or searched);
// only a wrong call shows the usage on stderr.
TEST(Examdb, HelpGoesToStdoutAndSucceeds) {
  const RunResult r = run({examdbProgram(), "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // Each entry is a command with the arguments it takes, so a command whose arguments change has
  // to change here as well.
  for (const char* command :
       {"tables FILE", "schema FILE TABLE", "export FILE TABLE", "import FILE TABLE LIST",
        "update FILE TABLE", "users FILE", "check FILE"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
  EXPECT_NE(r.out.find("0 done, 1 failed"), std::string::npos) << r.out;
}

// True for "examdb ", then at least one digit or dot, then a line break and nothing more. For
// "examdb 1.2\n" the search starts at 7, passes "1.2" and stops at the line break at 10, which is
// the size 11 less 1. With "1.2-rc" it would stop at the dash, and "examdb \n" is too short with
// its 8 characters.
bool isVersionLine(const std::string& text) {
  const std::string head = "examdb ";
  return text.rfind(head, 0) == 0 && text.size() > head.size() + 1 && text.back() == '\n' &&
         text.find_first_not_of("0123456789.", head.size()) == text.size() - 1;
}

// --help and --version answer on every command, wherever they stand, and touch no file.
TEST(Examdb, EveryCommandAnswersHelpAndVersion) {
  // Kept for the loop below, where every command has to give this same line.
  const RunResult top = run({examdbProgram(), "--version"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_TRUE(isVersionLine(top.out)) << top.out;
  for (const char* command : {"tables", "schema", "export", "import", "update", "users", "check"}) {
    SCOPED_TRACE(command);
    // Three ways to ask: the long option after the command, the short one after a file that does
    // not exist, and the command as an argument of help. The second shows that help is answered
    // before the file is looked for.
    for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"},
                                                 {command, "no-such.mdb", "-h"},
                                                 {"help", command}}) {
      const RunResult r = run([&] {
        std::vector<std::string> argv{examdbProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }());
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, "");
      // Searching backwards from position 0 can match only at the start, so 0 means the output
      // begins with this text. The blank after the command keeps a longer word from passing for
      // it.
      EXPECT_EQ(r.out.rfind(std::string("usage: examdb ") + command + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("exit status"), std::string::npos) << r.out;
    }
    const RunResult v = run({examdbProgram(), command, "--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, top.out);
  }
  // The name is relative, so this looks in the test's working folder: asking for help must not
  // have created the bank either.
  EXPECT_FALSE(std::filesystem::exists("no-such.mdb"));
}

TEST(Examdb, ExportWithBomStartsWithTheMarkAndIsOtherwiseTheSame) {
  const std::string file = fixture("jet4/testV2000.mdb");
  const RunResult plain = run({examdbProgram(), "export", file, "Table1"});
  const RunResult bom = run({examdbProgram(), "export", "--bom", file, "Table1"});
  // Both exports are asserted first, since two failed runs would leave nothing worth comparing.
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_EQ(bom.exitCode, 0) << bom.err;
  EXPECT_EQ(plain.out.rfind("A,B,", 0), 0u) << plain.out;
  // These three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. Everything after them must equal the plain export byte for byte.
  EXPECT_EQ(bom.out, "\xEF\xBB\xBF" + plain.out);
}

// A page the free-space map lists with no room left misleads no writer (each looks for
// room itself): the independent writer leaves one when a row fills the last page. The check
// mentions it and passes, after appends too; the rows' own faults still fail it.
TEST(Examdb, CheckTellsUntidinessFromHarm) {
  // Named for this process: another run of the suite may share the folder.
  const std::string mine = "check-untidy-" + std::to_string(::getpid());
  // The bank is copied because the import below writes into it; the fixture itself must keep its
  // untidy page for later runs.
  const std::string tmp = testing::TempDir() + mine + ".mdb";
  std::filesystem::copy_file(fixture("banks/jet4-200-questions.mdb"), tmp,
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult untidy = run({examdbProgram(), "check", tmp});
  // The note goes to stdout with exit code 0, and the closing line still says that no problems
  // were found: a note is not counted as a problem.
  EXPECT_EQ(untidy.exitCode, 0) << untidy.err;
  EXPECT_EQ(untidy.out,
            "note: table '123': the free-space map names page 32, which has no room for another "
            "row\nno problems found\n");
  const std::string csv = testing::TempDir() + mine + ".csv";
  std::ofstream(csv) << "question,a,b,c,d,answer\n新题,甲,乙,丙,丁,A\n";
  ASSERT_EQ(run({examdbProgram(), "import", tmp, "123", csv}).exitCode, 0);
  // Only the exit code is compared here, so the test holds whether or not the note is still
  // printed after the append.
  EXPECT_EQ(run({examdbProgram(), "check", tmp}).exitCode, 0);
  // Read back with mdbtools and not with examdb, so a row that only the program writing it could
  // find would not pass.
  EXPECT_NE(run({"mdb-export", tmp, "123"}).out.find("新题"), std::string::npos);
  // A definition that counts fewer rows than its pages hold misleads every reader that
  // counts by it: still a problem.
  const RunResult stale = run({examdbProgram(), "check", fixture("ace/calcFieldTestV2010.accdb")});
  EXPECT_EQ(stale.exitCode, 1);
  // Here 3 rows are recorded and 4 are found, and the check gives both numbers and exits with 1.
  EXPECT_NE(stale.out.find("the definition records 3 rows, the pages hold 4"), std::string::npos);
  std::filesystem::remove(tmp);
  std::filesystem::remove(csv);
}

// Gives the path in the form the error messages quote. The normalising works on the text alone,
// taking out "." and ".." steps without looking at the disk, so it serves for a missing file too.
std::string absolutePath(const std::filesystem::path& p) {
  return std::filesystem::absolute(p).lexically_normal().string();
}

// One failing command and the message it must give. The file's path is known only when the test
// runs, so "{}" holds its place in both the arguments and the message.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // FILE is put in place of "{}"
  std::string file;               // under EXAM_FIXTURES
  std::string message;            // "{}" stands for the file's absolute path
  bool present = true;            // false: the file is meant to be missing
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failure : public testing::TestWithParam<FailureCase> {};

// Every failure: the engine's description after "examdb: ", exit code 1, and no partial
// output on stdout.
TEST_P(Failure, PrintsTheDescriptionAndExitsOne) {
  // Only one side of the choice is evaluated, so a file that is meant to be missing is never asked
  // for through fixture().
  const std::string path =
      absolutePath(GetParam().present ? fixture(GetParam().file) : fixturePath(GetParam().file));
  std::vector<std::string> argv{examdbProgram()};
  // An argument is replaced only when it is "{}" as a whole, while the message has its first "{}"
  // replaced wherever it stands; a second one in a message would stay as it is.
  for (const std::string& a : GetParam().args) argv.push_back(a == "{}" ? path : a);
  std::string message = GetParam().message;
  if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, path);

  const RunResult r = run(argv);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Stderr is compared whole, so a usage text or a second line after the description fails the
  // test.
  EXPECT_EQ(r.err, "examdb: " + message + "\n");
}

// MissingFile, for example, runs export on the absolute path of jet4/no-such-file.mdb and expects
// "Could not find file", that path in quotes and a full stop. The password and missing-file cases
// each come with two commands, which shows that the message does not depend on the command.
INSTANTIATE_TEST_SUITE_P(Cases, Failure,
                         testing::Values(FailureCase{"PasswordTables",
                                                     {"tables", "{}"},
                                                     "refused/V2000_with-password.mdb",
                                                     "Not a valid password."},
                                         FailureCase{"PasswordExport",
                                                     {"export", "{}", "Table1"},
                                                     "refused/V2000_with-password.mdb",
                                                     "Not a valid password."},
                                         FailureCase{"MissingFile",
                                                     {"export", "{}", "Table1"},
                                                     "jet4/no-such-file.mdb",
                                                     "Could not find file '{}'.",
                                                     false},
                                         FailureCase{"MissingFileUsers",
                                                     {"users", "{}"},
                                                     "jet4/no-such-file.mdb",
                                                     "Could not find file '{}'.",
                                                     false},
                                         FailureCase{"NotAnAccessFile",
                                                     {"tables", "{}"},
                                                     "README.md",
                                                     "Unrecognized database format '{}'."}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

// A damaged file, here a fixture cut short, is an error with a description, never a crash
// or a partial CSV.
TEST(Examdb, TruncatedFilesAreRefusedWithADescription) {
  const std::filesystem::path source = fixture("jet4/testV2000.mdb");
  std::ifstream in(source, std::ios::binary);
  // The parentheses around the first iterator are needed: without them the line would declare a
  // function instead of reading the file.
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The longest cut must be shorter than the file; otherwise the write below would read past the
  // end of `whole`, and nothing would be cut off.
  ASSERT_GT(whole.size(), 16384u);
  struct Cut {
    std::size_t bytes;
    const char* says;  // part of the description
  };
  // A Jet 4 page has 4096 bytes, so the cuts leave nothing, part of the first page, the first page
  // alone, and four pages. Up to one page the file is not recognised as a database; with four it
  // is, and the loss is then reported as damage.
  for (const Cut cut :
       {Cut{0, "Unrecognized database format"}, Cut{100, "Unrecognized database format"},
        Cut{4096, "Unrecognized database format"}, Cut{16384, "damaged"}}) {
    const std::string path = absolutePath(
        std::filesystem::path(testing::TempDir()) /
        ("examdb-cut-" + std::to_string(::getpid()) + "-" + std::to_string(cut.bytes) + ".mdb"));
    // The stream is closed at the end of this statement, so the program reads a complete file. A
    // cut of 0 still creates the file, empty, which is a different case from a missing one.
    std::ofstream(path, std::ios::binary).write(whole.data(), static_cast<long>(cut.bytes));
    const RunResult r = run({examdbProgram(), "export", path, "Table1"});
    EXPECT_EQ(r.exitCode, 1) << cut.bytes;
    EXPECT_EQ(r.out, "") << cut.bytes;
    EXPECT_EQ(r.err.rfind("examdb: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(cut.says), std::string::npos) << r.err;
    // The message has to name the file, which is why the path was made absolute above.
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    std::filesystem::remove(path);
  }
}

TEST(Examdb, UnknownTableIsAnErrorNamingIt) {
  for (const char* command : {"schema", "export"}) {
    const RunResult r =
        run({examdbProgram(), command, fixture("jet4/testV2000.mdb"), "NoSuchTable"});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    // Only the prefix and the table's name are required, so the engine's wording may change
    // without breaking this test.
    EXPECT_EQ(r.err.rfind("examdb: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("NoSuchTable"), std::string::npos) << r.err;
  }
}

TEST(Examdb, TableNamesAreFoundWithoutRegardToCase) {
  const RunResult exact = run({examdbProgram(), "export", fixture("jet4/testV2000.mdb"), "Table1"});
  const RunResult other = run({examdbProgram(), "export", fixture("jet4/testV2000.mdb"), "tABLE1"});
  // The exact spelling has to succeed first; otherwise two failures with empty output would
  // compare as equal.
  ASSERT_EQ(exact.exitCode, 0) << exact.err;
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.out, exact.out);
}

TEST(Examdb, SchemaListsColumnsWithKindsAndIndexes) {
  const RunResult r = run({examdbProgram(), "schema", fixture("jet4/testV2000.mdb"), "Table1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The row count belongs to the heading, and the columns must come straight after it.
  EXPECT_EQ(r.out.rfind("Table1 (2 rows)\ncolumns:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nindexes:\n"), std::string::npos) << r.out;
  // Column rows are aligned: the name, blanks, then the kind.
  std::istringstream in(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // The first pair is spelled out so that the type of the whole list can be deduced from it.
  for (auto [name, kind] : {std::pair{"A", "Text"}, {"C", "Byte"}, {"G", "Date"}}) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [&](const std::string& row) {
                              // The row must start with two blanks, the name and a blank, and the
                              // next thing that is not a blank must be the kind. In "  A   Text"
                              // the head is 4 characters long, and both searches from there give
                              // 6. The width of the gap is left open, since it depends on the
                              // longest name in the table.
                              const std::string head = std::string("  ") + name + " ";
                              return row.rfind(head, 0) == 0 &&
                                     row.find_first_not_of(' ', head.size()) ==
                                         row.find(kind, head.size());
                            }))
        << name << " " << kind << " in\n"
        << r.out;
  }
}

}  // namespace
}  // namespace examdb_test
