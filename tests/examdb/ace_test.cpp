// examdb on ACE files (Access 2007-2019, .accdb): read by every read command, written by
// import and update where every index stays right, refused plainly elsewhere and, when
// encrypted, by every command that opens the bank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/encrypted_bank.h"
#include "tests/writer/sort_order_patch.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

// A copy of fixture `file` as "chose.accdb" in a folder of its own, removed with it.
class Copy {
 public:
  // The process id keeps apart runs that share the temporary folder, and the counter keeps apart
  // the copies made within one run, so no two tests write to the same bank.
  explicit Copy(const std::string& file) {
    static int n = 0;
    dir_ = fs::path(testing::TempDir()) /
           ("examdb-ace-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
    fs::copy_file(fixture(file), path());
    // Copying a file carries its permissions along, so a read-only fixture would give a copy that
    // import and update could not write.
    fs::permissions(path(), fs::perms::owner_write, fs::perm_options::add);
  }
  ~Copy() {
    // Taking an error code keeps the removal from throwing out of a destructor; a folder that
    // cannot be removed is simply left.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "chose.accdb").string(); }
  // Writes `bytes` unchanged to a file beside the bank and returns its path. The stream is a
  // temporary, closed before the path is returned, so a program started next sees the whole file.
  // An existing file of that name is replaced, and the encryption test uses this to swap the bank
  // itself.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path dir_;
};

TEST(ExamdbAce, ReadCommandsReadAnAccdb) {
  // The file the engine once refused.
  const std::string accdb = fixture("refused/testV2007.accdb");
  // The whole output is compared, so an extra table or another order fails too.
  EXPECT_EQ(run({examdbProgram(), "tables", accdb}).out, "Table1\nTable2\nTable3\nTable4\n");
  const RunResult schema = run({examdbProgram(), "schema", accdb, "Table1"});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_EQ(run({examdbProgram(), "check", accdb}).out, "no problems found\n");

  // Attachments by file name, multi-value fields by value.
  const RunResult complex =
      run({examdbProgram(), "export", fixture("ace/complexDataTestV2007.accdb"), "Table1"});
  EXPECT_EQ(complex.exitCode, 0) << complex.err;
  // The line breaks at both ends pin a complete CSV row: two values in one field are joined by ";
  // " and stay apart from the next field, which follows a comma.
  EXPECT_NE(complex.out.find("\nrow2,row2-memo,row2-memo,row2-memo,value1; value4,"
                             "test_data.txt; test_data2.txt\n"),
            std::string::npos)
      << complex.out;
  // The help has to state the same two rules that the export above has just shown.
  const RunResult help = run({examdbProgram(), "export", "--help"});
  EXPECT_NE(help.out.find("attachment field, the file names"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("joined by \"; \""), std::string::npos) << help.out;
}

// Rows into tables whose text keys are in General Legacy, Jet 4's order, read back by
// mdbtools; the indexes over B and column1/column10 take the new keys.
TEST(ExamdbAce, ImportAndUpdateWriteWhereEveryIndexIsKept) {
  Copy copy("ace/testV2007.accdb");
  // The header names only three of the table's columns, and the second row leaves column10 empty,
  // so the import also meets an indexed column without a value.
  const std::string csv =
      copy.write("rows.csv", "column1,column10,column3\nk1,omega,中文\nk2,,y\n");
  // Both commands change the same copy in turn, so the check and the reading back below judge the
  // bank after the two writes together.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", copy.path(), "Table2", csv},
        std::vector<std::string>{"update", copy.path(), "Table1", "--where", "A=a", "--set",
                                 "B=changed", "E=77"}}) {
    std::vector<std::string> argv{examdbProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
  }
  // This stands before the skip, so the indexes are checked even on a machine without mdbtools.
  EXPECT_EQ(run({examdbProgram(), "check", copy.path()}).out, "no problems found\n");
  if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is not installed";
  const auto table1 = parseCsv(run({"mdb-export", copy.path(), "Table1"}).out);
  // The header and two rows: the update changed a row and added none. The size is asserted because
  // the lines below index into the rows.
  ASSERT_EQ(table1.size(), 3u);
  EXPECT_EQ(table1[1][1].text, "changed");
  EXPECT_EQ(table1[1][4].text, "77");
  const auto table2 = parseCsv(run({"mdb-export", copy.path(), "Table2"}).out);
  ASSERT_EQ(table2.size(), 3u);
  EXPECT_EQ(table2[1][0].text, "k1");
  // Fields count from zero in the table's own column order, not the CSV's: column10 is field 9 and
  // column3 is field 2.
  EXPECT_EQ(table2[1][9].text, "omega");
  EXPECT_EQ(table2[1][2].text, "中文");
  EXPECT_EQ(table2[2][2].text, "y");
}

// Writes the engine cannot keep right in an ACE bank: one plain line, the file as it was.
TEST(ExamdbAce, WritesItCannotKeepRightAreRefusedAndTheFileLeftAsItWas) {
  // One refused write: the fixture to copy, the command with its arguments, and the exact text
  // expected on stderr.
  struct Case {
    const char* file;
    std::vector<std::string> args;  // FILE goes after the command
    std::string err;
    std::uint16_t locale = 0;  // the sort order 'numbers' is made to name, if any
  };
  // Three different reasons to refuse: the import would have to make a table, an index has keys
  // that cannot be written, or the table has calculated columns. The messages name the file as
  // 'chose.accdb', the name every Copy gives its bank, whichever fixture it came from.
  const std::vector<Case> cases = {
      {"ace/testV2007.accdb",
       {"import", "questions", "rows.csv"},
       "examdb: 'chose.accdb' is an Access 2007-2019 database, in which this program changes "
       "rows but makes no new table; make the table 'questions' in Access first, or save the "
       "bank there as an Access 2002-2003 database (.mdb).\n"},
      {"banks/ace2010-questions.accdb",
       {"import", "numbers", "rows.csv"},
       "examdb: line 2: The change cannot be written: table 'numbers' has an index over text in "
       "the sort order \"Chinese (PRC)\" (locale 2052), whose keys this program cannot write "
       "(index 'name').\n",
       2052},
      {"ace/calcFieldTestV2010.accdb",
       {"update", "Table1", "--where", "ID=1", "--set", "FirstName=x"},
       "examdb: Table 'Table1' has calculated columns ('LastFirst', 'LastFirstLen', "
       "'MonthlySalary', 'IsRich', 'AllNames', 'WeeklySalary', 'SalaryTest', 'BoolTest', "
       "'DecimalTest', 'FloatTest', 'BigNumTest'), whose values Access works out from the other "
       "columns; this program does not change that table. Make the change in Access.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Copy copy(c.file);
    // The sort order is changed before the bytes are taken below, so this preparation does not
    // count as a change made by the program.
    if (c.locale) test_fixtures::setTextSortOrder(copy.path(), "numbers", c.locale);
    const std::string before = readBytes(copy.path());
    const std::string csv = copy.write("rows.csv", "name\nx\n");
    std::vector<std::string> argv{examdbProgram(), c.args[0], copy.path()};
    // The first argument is the command, already placed before the bank's path, so the loop starts
    // at 1. The word "rows.csv" gives way to the full path of the list just written.
    for (std::size_t i = 1; i < c.args.size(); ++i)
      argv.push_back(c.args[i] == "rows.csv" ? csv : c.args[i]);
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readBytes(copy.path()), before);
    // A refused write must not leave a journal beside the bank either.
    EXPECT_FALSE(fs::exists(copy.path() + "-journal"));
  }
}

TEST(ExamdbAce, AnEncryptedAccdbIsRefusedByEveryCommandThatOpensIt) {
  Copy copy("ace/testV2007.accdb");
  const std::string bytes = writer_test::withDatabasePassword(readBytes(copy.path()));
  // Overwrites the copied bank with its encrypted form under the same path; `bytes` stays as the
  // reference for the comparison after each command.
  copy.write("chose.accdb", bytes);
  const std::string csv = copy.write("rows.csv", "A,B\nx,y\n");
  // The arguments would suit the bank if it were not encrypted, so the refusal comes from the
  // encryption and not from a wrong call.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tables", copy.path()},
        std::vector<std::string>{"schema", copy.path(), "Table1"},
        std::vector<std::string>{"export", copy.path(), "Table1"},
        std::vector<std::string>{"import", copy.path(), "Table2", csv},
        std::vector<std::string>{"update", copy.path(), "Table1", "--where", "A=a", "--set", "B=b"},
        std::vector<std::string>{"check", copy.path()}}) {
    std::vector<std::string> argv{examdbProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err,
              "examdb: 'chose.accdb' is encrypted with a database password; remove the password "
              "in Access (File, Info, Decrypt Database) to use it here.\n")
        << args[0];
    // Compared after every command and not once at the end, so a change is put down to the command
    // that made it.
    EXPECT_EQ(readBytes(copy.path()), bytes) << args[0];
  }
}

}  // namespace
}  // namespace examdb_test
