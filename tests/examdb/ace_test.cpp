// examdb on ACE files (Access 2007-2019, .accdb): read by every read command, refused
// plainly by every write and, when encrypted, by every command that opens the bank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mdb/format/header.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

// A copy of fixture `file` as "chose.accdb" in a folder of its own, removed with it.
class Copy {
 public:
  explicit Copy(const std::string& file) {
    static int n = 0;
    dir_ = fs::path(testing::TempDir()) /
           ("examdb-ace-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
    fs::copy_file(fixture(file), path());
    fs::permissions(path(), fs::perms::owner_write, fs::perm_options::add);
  }
  ~Copy() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "chose.accdb").string(); }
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
  EXPECT_EQ(run({examdbProgram(), "tables", accdb}).out, "Table1\nTable2\nTable3\nTable4\n");
  const RunResult schema = run({examdbProgram(), "schema", accdb, "Table1"});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_EQ(run({examdbProgram(), "check", accdb}).out, "no problems found\n");

  // Attachments by file name, multi-value fields by value.
  const RunResult complex =
      run({examdbProgram(), "export", fixture("ace/complexDataTestV2007.accdb"), "Table1"});
  EXPECT_EQ(complex.exitCode, 0) << complex.err;
  EXPECT_NE(complex.out.find("\nrow2,row2-memo,row2-memo,row2-memo,value1; value4,"
                             "test_data.txt; test_data2.txt\n"),
            std::string::npos)
      << complex.out;
  const RunResult help = run({examdbProgram(), "export", "--help"});
  EXPECT_NE(help.out.find("attachment field, the file names"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("joined by \"; \""), std::string::npos) << help.out;
}

TEST(ExamdbAce, EveryWriteIsRefusedAndTheFileLeftAsItWas) {
  Copy copy("ace/testV2007.accdb");
  const std::string before = readBytes(copy.path());
  const std::string csv = copy.write("rows.csv", "A,B\nx,y\n");
  const std::string refusal =
      "examdb: 'chose.accdb' is an Access 2007-2019 database, which this program reads but "
      "cannot change yet; make the changes in Access, or save it there as an Access 2002-2003 "
      "database (.mdb) to change it here.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", copy.path(), "Table2", csv},
        std::vector<std::string>{"import", copy.path(), "questions", csv},
        std::vector<std::string>{"update", copy.path(), "Table1", "--where", "A=a", "--set",
                                 "B=b"}}) {
    std::vector<std::string> argv{examdbProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[2];
    EXPECT_EQ(r.err, refusal) << args[0] << " " << args[2];
    EXPECT_EQ(readBytes(copy.path()), before);
    EXPECT_FALSE(fs::exists(copy.path() + "-journal"));
  }
}

TEST(ExamdbAce, AnEncryptedAccdbIsRefusedByEveryCommandThatOpensIt) {
  Copy copy("ace/testV2007.accdb");
  // A database password: a key at 0x3E, under the header's obfuscation.
  std::string bytes = readBytes(copy.path());
  auto* head = reinterpret_cast<std::uint8_t*>(bytes.data());
  const std::span area(head + mdb::fmt::kHeaderObfuscatedStart,
                       mdb::fmt::kJet4.headerObfuscatedLength);
  mdb::rc4(mdb::fmt::kHeaderKey, area);
  head[mdb::fmt::kEncryptionKey] = 0x5A;
  mdb::rc4(mdb::fmt::kHeaderKey, area);
  copy.write("chose.accdb", bytes);
  const std::string csv = copy.write("rows.csv", "A,B\nx,y\n");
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
    EXPECT_EQ(readBytes(copy.path()), bytes) << args[0];
  }
}

}  // namespace
}  // namespace examdb_test
