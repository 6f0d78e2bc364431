// Every write, and every read that answers a user, met with a fault at each of its calls
// in turn: I/O errors, a full disk or quota, short writes, interrupted calls, and the
// process ending at the call as at a power cut. After each run the next opening must find
// the bank exactly as it was before or after the write (after, whenever success was
// reported), sound for readers that are not ours, and the failure told in plain words.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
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
      {"export", examdb::exportTable}};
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
};

// Runs `body` in a child process under `vfs`, its output into files in `dir`.
Outcome inChild(const writer_test::TempDir& dir, FaultVfs& vfs, const std::function<int()>& body) {
  const std::string outPath = dir / "child.out", errPath = dir / "child.err";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr))
      ::_exit(99);
    mdb::installVfs(&vfs);
    const int rc = body();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  Outcome o;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return o;
  if (WIFEXITED(status)) o.exit = WEXITSTATUS(status);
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
  std::function<int(const writer_test::TempDir&)> write;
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
       [](const writer_test::TempDir& d) {
         return examdb({"update", d / "bank.mdb", "123", "--where", "ID=7", "--set", "a=seven"});
       }},
      {"update that moves the row", kBank1000,
       [](const writer_test::TempDir& d) {
         return examdb({"update", d / "bank.mdb", "123", "--where", "ID=7", "--set",
                        "question=" + repeated("长题目", 80), "a=" + repeated("answer ", 35),
                        "b=" + repeated("other ", 40)});
       }},
      {"memo update", kMemoBank,
       [](const writer_test::TempDir& d) {
         return examdb({"update", d / "bank.mdb", "123", "--where", "ID=3", "--set",
                        "question=" + repeated("一道很长的题目。", 800)});
       }},
      {"post from the question set", kBank1000,
       [](const writer_test::TempDir& d) {
         return postFromQuestionSet(d / "bank.mdb", 4, "第五题，改过了");
       }},
      {"append that splits index pages", kBank1000,
       [](const writer_test::TempDir& d) {
         return examdb({"import", d / "bank.mdb", "123", d / "rows.csv"});
       }},
      {"import into a new file", nullptr,
       [](const writer_test::TempDir& d) {
         return examdb({"import", d / "bank.mdb", "123", d / "rows.csv"});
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
    // Another program opens the bank next: it puts back a write that was cut off.
    const auto check = run({examdb_test::examdbProgram(), "check", bank});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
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

TEST_F(Faults, EveryWriteEndsBeforeOrAfterAtEveryCall) {
  Tally tally;
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    // The states before and after, and the calls of an undisturbed write.
    auto clean = prepare(c);
    const std::string bank = *clean / "bank.mdb";
    const std::string before = state(bank);
    FaultVfs counter(Side::kWrites, 0, Fault::kNone);
    const Outcome done = inChild(*clean, counter, [&] {
      const int rc = c.write(*clean);
      std::printf("%d\n", counter.calls());
      return rc;
    });
    ASSERT_EQ(done.exit, 0) << done.err;
    const int calls =
        std::stoi(done.out.substr(done.out.find_last_of('\n', done.out.size() - 2) + 1));
    const std::string after = state(bank);
    ASSERT_NE(before, after);
    for (int at = 1; at <= calls; ++at) {
      for (Fault f : kWriteFaults) {
        auto dir = prepare(c);
        FaultVfs vfs(Side::kWrites, at, f);
        const Outcome o = inChild(*dir, vfs, [&] { return c.write(*dir); });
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
  FaultVfs logger(Side::kWrites, 0, Fault::kNone);
  // Find the flush of the bank's pages: the journal is whole and the pages are written.
  const Outcome logged = inChild(*probe, logger, [&] {
    const int rc = update.write(*probe);
    for (const auto& l : logger.log()) std::printf("%s\n", l.c_str());
    return rc;
  });
  ASSERT_EQ(logged.exit, 0);
  std::istringstream lines(logged.out);
  int flushAt = 0, n = 0;
  for (std::string l; std::getline(lines, l);)
    if (++n && l == "fsync " + (*probe / "bank.mdb") && !flushAt) flushAt = n;
  ASSERT_GT(flushAt, 0) << logged.out;

  auto cutOff = [&](writer_test::TempDir& dir) {
    FaultVfs stop(Side::kWrites, flushAt, Fault::kStop);
    ASSERT_EQ(inChild(dir, stop, [&] { return update.write(dir); }).exit, fault_test::kStopped);
    ASSERT_TRUE(fs::exists(dir / "bank.mdb-journal"));
    ASSERT_NE(state(dir / "bank.mdb"), before) << "the cut-off write changed no page";
  };
  auto recover = [](const writer_test::TempDir& dir) {
    return examdb({"check", dir / "bank.mdb"});
  };
  auto counted = prepare(update);
  cutOff(*counted);
  FaultVfs counter(Side::kWrites, 0, Fault::kNone);
  const Outcome done = inChild(*counted, counter, [&] {
    recover(*counted);
    std::printf("%d\n", counter.calls());
    return 0;
  });
  const int calls =
      std::stoi(done.out.substr(done.out.find_last_of('\n', done.out.size() - 2) + 1));
  ASSERT_GT(calls, 0);
  EXPECT_EQ(state(*counted / "bank.mdb"), before);
  Tally tally;
  for (int at = 1; at <= calls; ++at) {
    for (Fault f : kWriteFaults) {
      auto dir = prepare(update);
      cutOff(*dir);
      FaultVfs vfs(Side::kWrites, at, f);
      const Outcome o = inChild(*dir, vfs, [&] { return recover(*dir); });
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
  struct ReadCase {
    const char* name;
    std::function<int(const std::string& bank)> read;
  };
  const ReadCase reads[] = {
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
  Tally tally;
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.name);
    writer_test::TempDir dir("faults-read-");
    const std::string bank = dir.copy(examdb_test::fixture(kMemoBank));
    FaultVfs counter(Side::kReads, 0, Fault::kNone);
    const Outcome whole = inChild(dir, counter, [&] {
      const int rc = c.read(bank);
      std::fprintf(stderr, "%d\n", counter.calls());
      return rc;
    });
    ASSERT_EQ(whole.exit, 0) << whole.err;
    const int calls = std::stoi(whole.err);
    ASSERT_GT(calls, 3);
    for (int at = 1; at <= calls; ++at) {
      for (Fault f : {Fault::kEio, Fault::kEintr}) {
        FaultVfs vfs(Side::kReads, at, f);
        const Outcome o = inChild(dir, vfs, [&] { return c.read(bank); });
        const std::string what =
            std::string(fault_test::faultName(f)) + " at read " + std::to_string(at);
        ASSERT_TRUE(o.exit == 0 || o.exit == 1) << what << ": exit " << o.exit << " " << o.err;
        tally.add(std::string(c.name) + " / " + fault_test::faultName(f) + " / " +
                      std::to_string(calls) + " reads",
                  o.exit == 0   ? "done, all output"
                  : o.exit == 1 ? "error"
                                : "crash");
        if (o.exit == 0) {
          EXPECT_EQ(o.out, whole.out) << what << ": reported done with other output";
        } else {
          EXPECT_EQ(o.err.rfind("examdb: ", 0), 0u) << what << ": " << o.err;
          EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
        }
      }
    }
  }
}

}  // namespace
