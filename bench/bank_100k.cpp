// A 100,000-question Chinese bank made by examdb import: opening its snapshot, exporting it
// beside mdb-export and beside cat of the file, and posting updates.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/question_bank.h"
#include "bench/run.h"
#include "mdb/database.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/process.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::finish;
using bench::Run;
using bench::runProcess;

// The same with the program's output read from a pipe by this process and dropped: a pipe,
// unlike a file, can keep its writer waiting, and examdb export reads otherwise then.
Run runProcessIntoPipe(const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = examdb_test::start(args, fds[1]);
  ::close(fds[1]);
  static char buffer[1 << 16];
  while (pid >= 0) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(fds[0]);
  return finish(pid, t0);
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

long selfRssKb() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Opening the snapshot in a child process, so its peak memory is its own.
struct OpenResult {
  double seconds;
  long rssGrowthKb;
  std::size_t rows;
};
OpenResult openInChild(const std::string& file) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    mdb::startRuntime();
    long before = selfRssKb();
    auto t0 = Clock::now();
    auto db = mdb::Database::open(file);
    auto rs = db->openTable("123");
    OpenResult r{std::chrono::duration<double>(Clock::now() - t0).count(), selfRssKb() - before,
                 rs->size()};
    if (::write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  ::close(fds[1]);
  OpenResult r{};
  if (::read(fds[0], &r, sizeof r) != sizeof r) r = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

double spread(std::vector<Run> runs) {  // interquartile range of the times
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() * 3 / 4].seconds - runs[runs.size() / 4].seconds;
}

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int kRuns = 11;
  const fs::path dir = fs::temp_directory_path() / ("bank-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string csv = (dir / "questions.csv").string(), file = (dir / "bank.mdb").string();

  std::printf("making %d questions...\n", rows);
  const std::size_t textBytes = bench::makeQuestionCsv(csv, rows);
  Run imp = runProcess({EXAMDB_PROGRAM, "import", file, "123", csv});
  if (imp.exitCode != 0) {
    std::fprintf(stderr, "examdb import failed\n");
    return 1;
  }
  std::printf("import: %.2f s, peak %ld KB; file %.1f MB, question text %.1f MB (UTF-8)\n\n",
              imp.seconds, imp.maxRssKb, fs::file_size(file) / 1e6, textBytes / 1e6);

  // Export beside mdb-export and beside reading the file's bytes, all interleaved after a
  // warm-up of each. First, while this process is small: a child started by posix_spawn
  // reports at least the peak memory of its parent.
  // The last, examdb export into a pipe, reads its rows from a snapshot.
  const std::vector<std::vector<std::string>> programs = {{EXAMDB_PROGRAM, "export", file, "123"},
                                                          {"mdb-export", file, "123"},
                                                          {"cat", file},
                                                          {EXAMDB_PROGRAM, "export", file, "123"}};
  auto runOne = [&](std::size_t p) {
    return p == 3 ? runProcessIntoPipe(programs[p]) : runProcess(programs[p]);
  };
  std::vector<std::vector<Run>> times(programs.size());
  for (std::size_t p = 0; p < programs.size(); ++p) runOne(p);
  for (int i = 0; i < kRuns; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) times[p].push_back(runOne(p));
  const Run e = median(times[0]), m = median(times[1]), c = median(times[2]),
            piped = median(times[3]);
  std::vector<double> cpu[4];
  for (std::size_t p = 0; p < programs.size(); ++p)
    for (const Run& r : times[p]) cpu[p].push_back(r.cpu);

  // Open the snapshot (in a child: time and memory of its own).
  std::vector<OpenResult> opens;
  for (int i = 0; i < kRuns; ++i) opens.push_back(openInChild(file));
  std::sort(opens.begin(), opens.end(),
            [](const OpenResult& a, const OpenResult& b) { return a.seconds < b.seconds; });
  const OpenResult open = opens[opens.size() / 2];
  std::size_t held = 0, pageBytes = 0;
  {
    auto rs = mdb::Database::open(file)->openTable("123");
    held = rs->footprint().heldBytes;
    pageBytes = rs->footprint().pageBytes;
  }

  // Posting: one update each of rows spread over the bank, each written and flushed.
  std::vector<double> postWall, postCpu;
  {
    mdb::startRuntime();
    auto db = mdb::Database::open(file);
    auto rs = db->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    for (int i = 0; i < 21; ++i) {
      rs->moveTo(static_cast<mdb::Bookmark>(rs->size() * static_cast<std::size_t>(i + 1) / 23));
      const auto t0 = Clock::now();
      const double cpu0 = threadCpuSeconds();
      rs->update({{question, mdb::Value("已修改的问题" + std::to_string(i) + "？")}});
      postCpu.push_back(threadCpuSeconds() - cpu0);
      postWall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }

  std::printf("medians of %d interleaved runs [interquartile range]\n", kRuns);
  std::printf("%-30s %10s %8s %10s %12s\n", "", "wall", "[IQR]", "CPU", "peak memory");
  const char* names[] = {"examdb export (whole process)", "mdb-export (whole process)",
                         "cat of the file", "examdb export into a pipe"};
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const Run r = median(times[p]);
    std::printf("%-30s %8.1fms %6.1fms %8.1fms %10ld KB\n", names[p], r.seconds * 1e3,
                spread(times[p]) * 1e3, medianOf(cpu[p]) * 1e3, r.maxRssKb);
  }
  std::printf("%-30s %8.1fms %8s %10ld KB  (%zu rows)\n", "open snapshot (in a process)",
              open.seconds * 1e3, "", open.rssGrowthKb, open.rows);
  std::printf("%-30s %8.2fms wall, %.2f ms CPU of the thread (median of 21)\n\n", "post one update",
              medianOf(postWall) * 1e3, medianOf(postCpu) * 1e3);
  std::printf("examdb export / mdb-export: %.2f wall, %.2f CPU (goal: at most 0.2)\n",
              e.seconds / m.seconds, medianOf(cpu[0]) / medianOf(cpu[1]));
  std::printf("examdb export / cat:        %.2f wall, %.2f CPU (goal: at most 3)\n",
              e.seconds / c.seconds, medianOf(cpu[0]) / medianOf(cpu[2]));
  std::printf("into a pipe / cat:          %.2f wall, %.2f CPU\n", piped.seconds / c.seconds,
              medianOf(cpu[3]) / medianOf(cpu[2]));
  std::printf("snapshot held: %.1f MB of the table's %.1f MB of pages (%.2f); text %.1f MB\n",
              held / 1e6, pageBytes / 1e6,
              static_cast<double>(held) / static_cast<double>(pageBytes), textBytes / 1e6);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
