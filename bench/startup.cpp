// Start-up of the real exam program, on the offscreen platform, on the 20-question example
// bank and on a bank of 100,000 questions (the 20 examples, then generated ones): the time
// from launch until the first question has been painted and the loop has gone idle, and
// the peak memory of the process.
// The program is launched unchanged; a Qt generic plugin (startup_probe) loaded through
// Qt's plugin settings reports the moment and asks the program to quit.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/question_bank.h"
#include "mdb/database.h"
#include "mdb/recordset.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double shown = 0;  // seconds from launch to the first question shown
  double whole = 0;  // seconds from launch to exit
  double cpu = 0;    // user and system time of the whole process
  long peakKb = 0;
};

int runQuietly(const std::vector<std::string>& argv) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Launches the program in `dir` (it opens chose.mdb there) and waits for its end.
Run launch(const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_PLUGIN_PATH", PROBE_PLUGIN_PATH, 1);
    ::setenv("QT_QPA_GENERIC_PLUGINS", "startupprobe", 1);
    ::setenv("EXAM_STARTUP_PROBE_FD", std::to_string(fds[1]).c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      ::_exit(127);
    ::execl(EXAM_PROGRAM, EXAM_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char buffer[64];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  const auto t1 = Clock::now();
  if (line.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup: the program did not show a question and quit (status %d)\n",
                 status);
    std::exit(1);
  }
  const Clock::time_point shown{Clock::duration{std::stoll(line)}};
  return {std::chrono::duration<double>(shown - t0).count(),
          std::chrono::duration<double>(t1 - t0).count(),
          static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6,
          ru.ru_maxrss};
}

template <class F>
double median(std::vector<Run> runs, F field) {
  std::sort(runs.begin(), runs.end(),
            [&](const Run& a, const Run& b) { return field(a) < field(b); });
  return static_cast<double>(field(runs[runs.size() / 2]));
}
template <class F>
double spread(const std::vector<Run>& runs, F field) {  // interquartile range
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(static_cast<double>(field(r)));
  std::sort(v.begin(), v.end());
  return v[v.size() * 3 / 4] - v[v.size() / 4];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  const fs::path dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(::getpid()));
  const fs::path small = dir / "small", large = dir / "large";
  fs::create_directories(small);
  fs::create_directories(large);
  std::printf("making the banks (20 example questions; %d generated)...\n", rows);
  // The large bank begins with the 20 example questions, so both runs show the same first
  // question and differ only in the size of the bank (glyphs of other text cost memory).
  bench::makeQuestionCsv((dir / "generated.csv").string(), rows - 20);
  {
    std::ifstream examples(EXAM_EXAMPLES), generated(dir / "generated.csv");
    std::ofstream out(dir / "large.csv");
    out << examples.rdbuf();
    std::string header;
    std::getline(generated, header);
    out << generated.rdbuf();
  }
  if (runQuietly(
          {EXAMDB_PROGRAM, "import", (small / "chose.mdb").string(), "123", EXAM_EXAMPLES}) != 0 ||
      runQuietly({EXAMDB_PROGRAM, "import", (large / "chose.mdb").string(), "123",
                  (dir / "large.csv").string()}) != 0) {
    std::fprintf(stderr, "startup: examdb import failed\n");
    return 1;
  }
  std::size_t pageBytes = 0, smallPageBytes = 0;
  for (auto [bank, bytes] : {std::pair{&small, &smallPageBytes}, std::pair{&large, &pageBytes}}) {
    auto rs = mdb::Database::open((*bank / "chose.mdb").string())->openTable("123");
    *bytes = rs->footprint().pageBytes;
  }

  // A bank is opened long after it was made. Until then, an opening cannot tell from the
  // file's times that it is unchanged since the opening before, and reads it again.
  std::this_thread::sleep_for(mdb::kSettleTime + std::chrono::milliseconds(500));
  launch(small);  // warm the page cache and the loader
  launch(large);
  std::vector<Run> a, b;
  for (int i = 0; i < runs; ++i) {  // alternate, so drift in machine load hits both
    a.push_back(launch(small));
    b.push_back(launch(large));
  }
  auto shown = [](const Run& r) { return r.shown; };
  auto whole = [](const Run& r) { return r.whole; };
  auto peak = [](const Run& r) { return r.peakKb; };
  auto cpu = [](const Run& r) { return r.cpu; };
  std::printf("\nmedians of %d interleaved runs (interquartile range in brackets)\n", runs);
  std::printf("%-16s %18s %18s %16s %12s\n", "bank", "question shown", "whole process",
              "CPU (whole)", "peak memory");
  for (auto [name, v] : {std::pair{"20 questions", &a}, std::pair{"100,000", &b}})
    std::printf("%-16s %9.1f ms [%4.1f] %9.1f ms [%4.1f] %8.1f ms [%4.1f] %9.0f KB\n", name,
                median(*v, shown) * 1e3, spread(*v, shown) * 1e3, median(*v, whole) * 1e3,
                spread(*v, whole) * 1e3, median(*v, cpu) * 1e3, spread(*v, cpu) * 1e3,
                median(*v, peak));
  const double growthKb = median(b, peak) - median(a, peak);
  const double tableKb = static_cast<double>(pageBytes - smallPageBytes) / 1024.0;
  std::printf("\nstart-up ratio, %d ÷ 20 questions: %.2f (goal: at most 1.2); CPU ratio %.2f\n",
              rows, median(b, shown) / median(a, shown), median(b, cpu) / median(a, cpu));
  std::printf(
      "peak memory growth: %.0f KB; the table's page bytes grew by %.0f KB (goal: at most that)\n",
      growthKb, tableKb);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
