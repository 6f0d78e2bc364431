// Every write, and every read that answers a user, met with a fault at each of its calls
// in turn: I/O errors, a full disk or quota, short writes, interrupted calls, and the
// process ending at the call as at a power cut. After each run the next opening must find
// the bank exactly as it was before or after the write (after, whenever success was
// reported), sound for readers that are not ours, and the failure told in plain words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "mdb/check/check.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "mdb/txn/transaction.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/faults/fault_vfs.h"
#include "tests/writer/index_check.h"
#include "tests/writer/temp_dir.h"
#include "tools/examdb/commands.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;
using fault_test::Fault;
using fault_test::FaultVfs;
using fault_test::Side;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The examdb commands under test, called as the program calls them, with its contract:
// "examdb: <description>" on stderr and exit 1 for a failure.
int examdb(const std::vector<std::string>& argv) {
  static const std::map<std::string, int (*)(examdb::Args)> kCommands = {
      {"update", examdb::updateRows},
      {"import", examdb::importCsv},
      {"check", examdb::checkBank},
      {"export", examdb::exportTable},
      {"convert", examdb::convertBank}};
  try {
    return kCommands.at(argv.at(0))(examdb::Args(argv).subspan(1));
  } catch (const examdb::UsageError& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 1;
  }
}

// A post from the question set, as the window makes it: the snapshot's row changed and
// written back through the engine.
int postFromQuestionSet(const std::string& bank, int row, const std::string& question) {
  try {
    auto db = mdb::Database::open(bank);
    auto rs = db->openQuery("select * from 123\r\n");
    rs->moveFirst();
    for (int i = 0; i < row; ++i) rs->moveNext();
    rs->update({{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value(question)}});
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 1;
  }
}

// Reads the question set through, as the window's start-up does, and prints every row.
int readQuestionSet(const std::string& bank) {
  try {
    auto db = mdb::Database::open(bank);
    auto rs = db->openQuery("select * from 123\r\n");
    const auto q = static_cast<std::size_t>(rs->findColumn("question"));
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
      const mdb::Value v = rs->value(q);
      const std::string* text = v.as<std::string>();
      std::printf("%s\n", text ? text->c_str() : "");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 1;
  }
}

struct Outcome {
  int exit = -1;  // the status, fault_test::kStopped, or -1 for a crash
  std::string out, err;
  // The last line of the output: what a child asked to count or log printed there.
  std::string lastLine() const {
    const auto end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const auto start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - start);
  }
};

// What a child process does: `job` on the files in `dir`, under a FaultVfs that faults
// call `at` of `side`. The child is this program started anew (not a fork, whose copy of
// a sanitizer's memory would cost more than the work), so it is a program of its own, as
// the next user of the bank is.
struct Child {
  std::string job;  // "write N", "recover", "read N"
  Side side = Side::kWrites;
  int at = 0;
  Fault fault = Fault::kNone;
  enum Report { kNothing, kCallCount, kCallLog } report = kNothing;
};

constexpr const char* kChildFlag = "--fault-child";

Outcome inChild(const std::string& dir, const Child& c) {
  const std::string outPath = dir + "/child.out", errPath = dir + "/child.err";
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Outcome o;
  if (out >= 0 && err >= 0) {
    const pid_t pid = examdb_test::start(
        {"/proc/self/exe", kChildFlag, c.job, std::to_string(static_cast<int>(c.side)),
         std::to_string(c.at), std::to_string(static_cast<int>(c.fault)),
         std::to_string(static_cast<int>(c.report)), dir},
        out, err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      o.exit = WEXITSTATUS(status);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  o.out = slurp(outPath);
  o.err = slurp(errPath);
  return o;
}

// The bank's state as another reader sees it: every row of table 123, or "" when there
// is no file.
std::string state(const std::string& bank) {
  if (!fs::exists(bank)) return "";
  const auto r = run({"mdb-export", bank, "123"});
  return r.exitCode == 0 ? r.out : "mdb-export failed: " + r.err;
}

// A write to try: the files it starts from and the call that makes it.
struct WriteCase {
  const char* name;
  const char* fixture;  // the bank copied in first; nullptr: none (a new file)
  std::function<int(const std::string& dir)> write;
};

std::string repeated(const char* seed, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += seed;
  return s;
}

constexpr const char* kBank1000 = "banks/jet4-1000-questions.mdb";
constexpr const char* kMemoBank = "banks/jet4-300-memo-questions.mdb";

std::string importRows(int from, int to) {
  std::ostringstream s;
  s << "question,a,b,c,d,answer\n";
  for (int i = from; i < to; ++i)
    s << "Question " << i << " of the import: which one is right?,alpha " << i << ",beta " << i
      << ",gamma " << i << ",delta " << i << ","
      << "ABCD"[i % 4] << "\n";
  return s.str();
}

const std::vector<WriteCase>& writeCases() {
  static const std::vector<WriteCase> cases = {
      {"update in place", kBank1000,
       [](const std::string& d) {
         return examdb({"update", d + "/bank.mdb", "123", "--where", "ID=7", "--set", "a=seven"});
       }},
      {"update that moves the row", kBank1000,
       [](const std::string& d) {
         return examdb({"update", d + "/bank.mdb", "123", "--where", "ID=7", "--set",
                        "question=" + repeated("长题目", 80), "a=" + repeated("answer ", 35),
                        "b=" + repeated("other ", 40)});
       }},
      {"memo update", kMemoBank,
       [](const std::string& d) {
         return examdb({"update", d + "/bank.mdb", "123", "--where", "ID=3", "--set",
                        "question=" + repeated("一道很长的题目。", 800)});
       }},
      {"post from the question set", kBank1000,
       [](const std::string& d) {
         return postFromQuestionSet(d + "/bank.mdb", 4, "第五题，改过了");
       }},
      {"append that splits index pages", kBank1000,
       [](const std::string& d) {
         return examdb({"import", d + "/bank.mdb", "123", d + "/rows.csv"});
       }},
      {"import into a new file", nullptr,
       [](const std::string& d) {
         return examdb({"import", d + "/bank.mdb", "123", d + "/rows.csv"});
       }},
      {"convert into a new file", nullptr,
       [](const std::string& d) {
         return examdb({"convert", examdb_test::fixture(kMemoBank), d + "/bank.mdb"});
       }},
  };
  return cases;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdb::startRuntime());
    if (!examdb_test::onPath("mdb-export")) GTEST_SKIP() << "mdb-export (mdbtools) is missing";
  }

  // A fresh folder with the case's starting files.
  static std::unique_ptr<writer_test::TempDir> prepare(const WriteCase& c) {
    auto dir = std::make_unique<writer_test::TempDir>("faults-");
    if (c.fixture) {
      fs::copy_file(examdb_test::fixture(c.fixture), *dir / "bank.mdb");
      fs::permissions(*dir / "bank.mdb", fs::perms::owner_write, fs::perm_options::add);
    }
    dir->write("rows.csv", importRows(1001, 1301));
    return dir;
  }
};

// Outcomes per case and fault, printed at the end of a test as a table.
class Tally {
 public:
  void add(const std::string& row, const std::string& outcome) { rows_[row][outcome]++; }
  ~Tally() {
    for (const auto& [row, outcomes] : rows_) {
      std::printf("  %-58s", row.c_str());
      for (const auto& [outcome, n] : outcomes) std::printf(" %s %d;", outcome.c_str(), n);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<std::string, int>> rows_;
};

// What the next opening finds after a run that ended with `o`; adds failures to the test.
// Returns the outcome in a few words.
std::string judge(const std::string& what, const std::string& bank, const Outcome& o,
                  const std::string& before, const std::string& after) {
  SCOPED_TRACE(what);
  const bool reportedDone = o.exit == 0;
  if (o.exit != fault_test::kStopped) {
    EXPECT_TRUE(o.exit == 0 || o.exit == 1) << "exit " << o.exit << ", stderr: " << o.err;
    if (o.exit == 1) {
      EXPECT_EQ(o.err.rfind("examdb: ", 0), 0u) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_EQ(o.err.find("Internal"), std::string::npos) << o.err;
    }
  }
  if (fs::exists(bank)) {
    // Another program opens the bank next: it puts back a write that was cut off. Then
    // the check that `examdb check` makes.
    try {
      mdb::PageFile file(bank);
      const mdb::txn::CheckTransaction recovery(file);
      EXPECT_EQ(mdb::check::checkFile(file), std::vector<std::string>{});
    } catch (const mdb::Error& e) {
      ADD_FAILURE() << "the next opening failed: " << e.what();
    }
    EXPECT_EQ(writer_test::lostEntries(bank), std::vector<std::string>{});
  }
  const std::string now = state(bank);
  if (reportedDone)
    EXPECT_TRUE(now == after) << "reported saved, but the bank does not hold the write";
  else
    EXPECT_TRUE(now == before || now == after) << "the bank holds neither state";
  const std::string told = o.exit == 0                      ? "saved"
                           : o.exit == 1                    ? "error"
                           : o.exit == fault_test::kStopped ? "cut off"
                                                            : "crash";
  return told + ", " + (now == before ? "before" : now == after ? "after" : "NEITHER");
}

constexpr Fault kWriteFaults[] = {Fault::kEio,   Fault::kNoSpace, Fault::kQuota,
                                  Fault::kShort, Fault::kEintr,   Fault::kStop};

// The reads to fault: each prints what it read.
struct ReadCase {
  const char* name;
  std::function<int(const std::string& bank)> read;
};

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"examdb export",
       [](const std::string& b) {
         return examdb({"export", b, "123"});
       }},
      {"examdb check",
       [](const std::string& b) {
         return examdb({"check", b});
       }},
      {"opening the question set", [](const std::string& b) { return readQuestionSet(b); }},
  };
  return cases;
}

// The bank in `dir` after a write that was cut off once its pages were written, before
// their flush: its journal stands whole beside it.
void cutOff(const std::string& dir, int flushAt) {
  const Outcome o = inChild(dir, {"write 1", Side::kWrites, flushAt, Fault::kStop});
  ASSERT_EQ(o.exit, fault_test::kStopped) << o.err;
  ASSERT_TRUE(fs::exists(dir + "/bank.mdb-journal"));
}

TEST_F(Faults, EveryWriteEndsBeforeOrAfterAtEveryCall) {
  Tally tally;
  for (std::size_t i = 0; i < writeCases().size(); ++i) {
    const WriteCase& c = writeCases()[i];
    SCOPED_TRACE(c.name);
    const std::string job = "write " + std::to_string(i);
    // The states before and after, and the calls of an undisturbed write.
    auto clean = prepare(c);
    const std::string bank = *clean / "bank.mdb";
    const std::string before = state(bank);
    const Outcome done =
        inChild(clean->path(), {job, Side::kWrites, 0, Fault::kNone, Child::kCallCount});
    ASSERT_EQ(done.exit, 0) << done.err;
    const int calls = std::stoi(done.lastLine());
    const std::string after = state(bank);
    ASSERT_NE(before, after);
    for (int at = 1; at <= calls; ++at) {
      for (Fault f : kWriteFaults) {
        auto dir = prepare(c);
        const Outcome o = inChild(dir->path(), {job, Side::kWrites, at, f});
        const std::string what = std::string(fault_test::faultName(f)) + " at call " +
                                 std::to_string(at) + " of " + std::to_string(calls);
        tally.add(std::string(c.name) + " / " + fault_test::faultName(f) + " / " +
                      std::to_string(calls) + " calls",
                  judge(what, *dir / "bank.mdb", o, before, after));
        if (f == Fault::kShort || f == Fault::kEintr) {
          EXPECT_EQ(o.exit, 0) << what << ": nothing failed, but: " << o.err;
        }
        // A new file cut off part way leaves nothing that stops the next try.
        if (!c.fixture && o.exit != 0) {
          const auto again = run({examdb_test::examdbProgram(), "import", *dir / "bank.mdb", "123",
                                  *dir / "rows.csv"});
          EXPECT_EQ(again.exitCode, 0) << what << ", then again: " << again.err;
        }
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A write cut off after its pages went out leaves its journal; the recovery that follows
// may itself be cut off or fail at any call, and must come out right when run again.
TEST_F(Faults, RecoveryCanBeCutOffAndRunAgain) {
  const WriteCase& update = writeCases()[1];  // many pages, a moved row
  auto probe = prepare(update);
  const std::string before = state(*probe / "bank.mdb");
  // Find the flush of the bank's pages: the journal is whole and the pages are written.
  const Outcome logged =
      inChild(probe->path(), {"write 1", Side::kWrites, 0, Fault::kNone, Child::kCallLog});
  ASSERT_EQ(logged.exit, 0);
  std::istringstream lines(logged.out);
  int flushAt = 0, n = 0;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("call ", 0) == 0 && ++n && l == "call fsync " + (*probe / "bank.mdb") && !flushAt)
      flushAt = n;
  ASSERT_GT(flushAt, 0) << logged.out;

  auto counted = prepare(update);
  cutOff(counted->path(), flushAt);
  ASSERT_NE(state(*counted / "bank.mdb"), before) << "the cut-off write changed no page";
  const Outcome done =
      inChild(counted->path(), {"recover", Side::kWrites, 0, Fault::kNone, Child::kCallCount});
  const int calls = std::stoi(done.lastLine());
  ASSERT_GT(calls, 0);
  EXPECT_EQ(state(*counted / "bank.mdb"), before);
  Tally tally;
  for (int at = 1; at <= calls; ++at) {
    for (Fault f : kWriteFaults) {
      auto dir = prepare(update);
      cutOff(dir->path(), flushAt);
      const Outcome o = inChild(dir->path(), {"recover", Side::kWrites, at, f});
      const std::string outcome =
          judge(std::string(fault_test::faultName(f)) + " at call " + std::to_string(at) + " of " +
                    std::to_string(calls) + " of the recovery",
                *dir / "bank.mdb", o, before, before);
      tally.add(std::string("recovery / ") + fault_test::faultName(f) + " / " +
                    std::to_string(calls) + " calls",
                outcome);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// A read that fails part way says so and reports no success; one that succeeds gives all.
TEST_F(Faults, ReadsFailPlainlyAndNeverHalfDone) {
  Tally tally;
  for (std::size_t i = 0; i < readCases().size(); ++i) {
    const ReadCase& c = readCases()[i];
    SCOPED_TRACE(c.name);
    const std::string job = "read " + std::to_string(i);
    writer_test::TempDir dir("faults-read-");
    fs::copy_file(examdb_test::fixture(kMemoBank), dir / "bank.mdb");
    fs::permissions(dir / "bank.mdb", fs::perms::owner_write, fs::perm_options::add);
    const Outcome whole =
        inChild(dir.path(), {job, Side::kReads, 0, Fault::kNone, Child::kCallCount});
    ASSERT_EQ(whole.exit, 0) << whole.err;
    const int calls = std::stoi(whole.lastLine());
    const std::string output = whole.out.substr(0, whole.out.size() - whole.lastLine().size() - 1);
    ASSERT_GT(calls, 3);
    for (int at = 1; at <= calls; ++at) {
      for (Fault f : {Fault::kEio, Fault::kEintr}) {
        const Outcome o = inChild(dir.path(), {job, Side::kReads, at, f});
        const std::string what =
            std::string(fault_test::faultName(f)) + " at read " + std::to_string(at);
        tally.add(std::string(c.name) + " / " + fault_test::faultName(f) + " / " +
                      std::to_string(calls) + " reads",
                  o.exit == 0   ? "done, all output"
                  : o.exit == 1 ? "error"
                                : "crash");
        ASSERT_TRUE(o.exit == 0 || o.exit == 1) << what << ": exit " << o.exit << " " << o.err;
        if (o.exit == 0) {
          EXPECT_EQ(o.out, output) << what << ": reported done with other output";
        } else {
          EXPECT_EQ(o.err.rfind("examdb: ", 0), 0u) << what << ": " << o.err;
          EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
        }
      }
    }
  }
}

// The child: kChildFlag JOB SIDE AT FAULT REPORT DIR.
int childMain(char** argv) {
  if (!mdb::startRuntime()) return 98;
  const std::string job = argv[2];
  FaultVfs vfs(static_cast<Side>(std::stoi(argv[3])), std::stoi(argv[4]),
               static_cast<Fault>(std::stoi(argv[5])));
  const auto report = static_cast<Child::Report>(std::stoi(argv[6]));
  const std::string dir = argv[7];
  mdb::installVfs(&vfs);
  int rc = 99;
  const auto space = job.find(' ');
  const std::string kind = job.substr(0, space);
  if (kind == "write")
    rc = writeCases().at(std::stoul(job.substr(space + 1))).write(dir);
  else if (kind == "recover")
    rc = examdb({"check", dir + "/bank.mdb"});
  else if (kind == "read")
    rc = readCases().at(std::stoul(job.substr(space + 1))).read(dir + "/bank.mdb");
  mdb::installVfs(nullptr);
  if (report == Child::kCallCount) std::printf("%d\n", vfs.calls());
  if (report == Child::kCallLog)
    for (const auto& l : vfs.log()) std::printf("call %s\n", l.c_str());
  std::fflush(nullptr);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == kChildFlag) return childMain(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
