// Several examdb processes writing one bank at once, and writers killed part way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "mdb/database.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

struct Dir : writer_test::TempDir {
  Dir() : TempDir("writer-conc-") {}
};

// The tag and the number make every question within a file different, so a row lost or added twice
// can be told by its text. The comma inside the quotes must not split the field.
void writeCsv(const std::string& path, const std::string& tag, int rows) {
  std::ofstream out(path);
  out << "question,a,b,c,d,answer\n";
  for (int i = 0; i < rows; ++i)
    out << "\"" << tag << " 问题 " << i << "，包含逗号\",甲,乙,丙,丁,A\n";
}

// A process ended by a signal gives -1, which no exit code can equal, so it never passes for a
// success.
int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counting by text shows both kinds of fault: 0 for a lost row and 2 for one written twice.
std::map<std::string, int> questionCounts(const std::string& file) {
  auto db = mdb::Database::open(file);
  auto rs = db->openTable("123");
  int q = rs->findColumn("question");
  std::map<std::string, int> out;
  for (rs->moveFirst(); !rs->eof(); rs->moveNext())
    ++out[rs->value(static_cast<std::size_t>(q)).toText()];
  return out;
}

TEST(Concurrency, ParallelUpdatesAndAppendsAllLandOnce) {
  ASSERT_TRUE(mdb::startRuntime());
  Dir dir;
  const std::string db = dir / "bank.mdb", base = dir / "base.csv";
  writeCsv(base, "base", 200);
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", db, "123", base}).exitCode, 0);

  std::vector<pid_t> pids;
  // All 24 processes, one import and five updates for each writer, are started before any is
  // waited for, so that they contend for the file.
  for (int w = 0; w < 4; ++w) {
    // Appended rather than "w" + ...: GCC 12 at -O3 takes that insert for an overlap.
    std::string csv = dir / std::string("w").append(std::to_string(w)).append(".csv");
    writeCsv(csv, std::string("writer").append(std::to_string(w)), 50);
    pids.push_back(examdb_test::start({examdb_test::examdbProgram(), "import", db, "123", csv}));
    for (int i = 0; i < 5; ++i) {
      // Writer 0 takes IDs 1 to 5 and writer 3 takes 121 to 125, all among the 200 base rows and
      // none shared, so no update can overwrite another's text.
      int id = 1 + w * 40 + i;  // each writer owns its rows
      pids.push_back(examdb_test::start(
          {examdb_test::examdbProgram(), "update", db, "123", "--where", "ID=" + std::to_string(id),
           "--set", "question=changed by " + std::to_string(w) + " row " + std::to_string(id)}));
    }
  }
  for (pid_t p : pids) {
    ASSERT_GT(p, 0);
    EXPECT_EQ(waitFor(p), 0);
  }
  auto counts = questionCounts(db);
  int total = 0;
  for (auto& [q, n] : counts) total += n;
  // An update replaces a question without adding a row, so only the imports raise the total, to
  // 400.
  EXPECT_EQ(total, 200 + 4 * 50);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(counts["writer" + std::to_string(w) + " 问题 " + std::to_string(i) + "，包含逗号"],
                1);
    for (int i = 0; i < 5; ++i) {
      int id = 1 + w * 40 + i;
      EXPECT_EQ(counts["changed by " + std::to_string(w) + " row " + std::to_string(id)], 1);
    }
  }
  auto check = run({examdb_test::examdbProgram(), "check", db});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  // Where it is installed, a separate reader must find the same 400 rows, plus the header line.
  if (examdb_test::onPath("mdb-export")) {
    auto exp = run({"mdb-export", db, "123"});
    EXPECT_EQ(examdb_test::parseCsv(exp.out).size(), 1u + 400u);
  }
}

TEST(Concurrency, KilledWritersLeaveAWholeCheckedFile) {
  ASSERT_TRUE(mdb::startRuntime());
  Dir dir;
  const std::string db = dir / "bank.mdb", batch = dir / "batch.csv";
  writeCsv(batch, "batch", 300);
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", db, "123", batch}).exitCode, 0);
  // The fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // the machine's speed.
  std::mt19937 rng(12345);
  int interrupted = 0;  // rounds killed between journal and finish: recovery ran
  for (int round = 0; round < 30; ++round) {
    pid_t p = examdb_test::start({examdb_test::examdbProgram(), "import", db, "123", batch});
    ASSERT_GT(p, 0);
    // Up to 70 ms, so that kills may fall before, during or after the import's writing.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 70000));
    ::kill(p, SIGKILL);
    // The result is not checked, because the import may have finished before the signal. Until
    // this wait its process id cannot be given to another process, so the kill cannot hit a
    // stranger.
    waitFor(p);
    // The journal has to be looked for before the check below opens the bank.
    if (fs::exists(db + "-journal")) ++interrupted;
    auto check = run({examdb_test::examdbProgram(), "check", db});
    ASSERT_EQ(check.exitCode, 0) << "round " << round << ": " << check.out << check.err;
    // Each import is all or nothing.
    auto counts = questionCounts(db);
    int total = 0;
    for (auto& [q, n] : counts) total += n;
    // The bank starts with 300 rows and each finished import adds 300, so a remainder means that
    // part of a batch was kept.
    EXPECT_EQ(total % 300, 0) << "round " << round;
  }
  // Only recorded, not required to be above zero, since timing decides how many kills land there.
  RecordProperty("interrupted", interrupted);
}

}  // namespace
