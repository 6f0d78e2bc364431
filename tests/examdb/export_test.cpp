// examdb export writes into a file straight from the table's pages, and into a pipe from a
// snapshot: the same CSV either way, and a pipe's slow reader never keeps a writer waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "mdb/database.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs examdb with its standard output sent to the file `path`; returns the exit code.
int runIntoFile(const std::vector<std::string>& argv, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const pid_t pid = start(argv, fd, kDiscard);
  ::close(fd);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Every table of every fixture: the file holds byte for byte what the pipe carries.
TEST(Export, IntoAFileTheSameAsIntoAPipe) {
  const std::string out =
      (fs::path(testing::TempDir()) / ("examdb-export-" + std::to_string(::getpid()) + ".csv"))
          .string();
  std::size_t tables = 0;
  for (const char* dir : {"jet3", "jet4", "banks"}) {
    for (const std::string& file : fixtureFiles(dir)) {
      const std::string path = fixture(file);
      for (const std::string& table : mdb::Database::open(path)->tableNames()) {
        SCOPED_TRACE(file + " " + table);
        const RunResult piped = run({examdbProgram(), "export", path, table});
        const int code = runIntoFile({examdbProgram(), "export", path, table}, out);
        EXPECT_EQ(code, piped.exitCode) << piped.err;
        EXPECT_EQ(readFile(out), piped.out);
        ++tables;
      }
    }
  }
  fs::remove(out);
  EXPECT_GE(tables, 30u);
}

// A file that cannot take the whole export (here: a limit on file size, as a full disk
// would be): a plain error, exit code 1, and the bank free for the next writer at once.
TEST(Export, IntoAFileThatFillsUpFailsPlainlyAndFreesTheBank) {
  const fs::path dir = fs::path(testing::TempDir()) / ("examdb-full-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bank = (dir / "bank.mdb").string(), out = (dir / "out.csv").string();
  fs::copy_file(fixture("banks/jet4-1000-questions.mdb"), bank);
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  const std::string program = examdbProgram();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const rlimit limit{20000, 20000};
    // Past the limit a write fails with EFBIG once the signal it raises is ignored.
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(errPipe[1], 2) < 0 ||
        ::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
      ::_exit(127);
    ::execl(program.c_str(), program.c_str(), "export", bank.c_str(), "123",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(errPipe[1]);
  const std::string err = readAll(errPipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "examdb: Could not write the output; File too large.\n");

  const auto t0 = std::chrono::steady_clock::now();
  const RunResult update = run(
      {examdbProgram(), "update", bank, "123", "--where", "ID=5", "--set", "question=改过的题目"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The export's reader takes nothing while another process changes the bank: the writer
// goes ahead at once, and the export, read to its end afterwards, shows the bank as it was
// when the export began.
TEST(Export, IntoAPipeKeepsNoWriterWaiting) {
  const fs::path dir = fs::path(testing::TempDir()) / ("examdb-pipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bank = (dir / "bank.mdb").string(), csv = (dir / "more.csv").string();
  fs::copy_file(fixture("banks/jet4-1000-questions.mdb"), bank);
  {
    // Enough rows that the export fills the pipe and waits on its reader.
    std::ofstream more(csv, std::ios::binary);
    more << "question,a,b,c,d,answer\n";
    for (int i = 0; i < 4000; ++i)
      more << "追加的第" << i << "道题，题目要长一些才占页？,甲,乙,丙,丁,A\n";
  }
  ASSERT_EQ(run({examdbProgram(), "import", bank, "123", csv}).exitCode, 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t exporter = start({examdbProgram(), "export", bank, "123"}, fds[1], kDiscard);
  ::close(fds[1]);
  ASSERT_GT(exporter, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::waitpid(exporter, nullptr, WNOHANG), 0) << "the export did not wait on the pipe";

  const auto t0 = std::chrono::steady_clock::now();
  const RunResult update = run({examdbProgram(), "update", bank, "123", "--where", "ID=4900",
                                "--set", "question=改过的题目"});
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_LT(waited, 2.0) << "the writer waited on the export's reader";

  std::string exported;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    exported.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(exporter, &status, 0), exporter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::vector<Row> rows = parseCsv(exported);
  ASSERT_EQ(rows.size(), 5001u);
  EXPECT_EQ(rows[4900][0].text, "4900");
  EXPECT_EQ(rows[4900][1].text, "追加的第3899道题，题目要长一些才占页？");
  EXPECT_NE(run({examdbProgram(), "export", bank, "123"}).out.find("改过的题目"),
            std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace examdb_test
