// A 100,000-question Chinese bank made by examdb import: opening its snapshot, exporting
// it and posting one update, with time and peak memory beside mdb-export on the same file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string utf8(char32_t c) {
  std::string s;
  s += static_cast<char>(0xE0 | (c >> 12));
  s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

// Writes the CSV; returns the bytes of question and answer text in it.
std::size_t makeCsv(const std::string& path, int rows) {
  std::mt19937 rng(2024);
  auto text = [&](int lo, int hi) {
    std::string s;
    int n = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
    for (int i = 0; i < n; ++i) s += utf8(0x4E00 + rng() % 0x51A5);
    return s;
  };
  std::ofstream out(path);
  out << "question,a,b,c,d,answer\n";
  std::size_t textBytes = 0;
  for (int i = 0; i < rows; ++i) {
    std::string q = text(15, 60) + "？", a = text(2, 12), b = text(2, 12), c = text(2, 12),
                d = text(2, 12);
    std::string ans(1, static_cast<char>('A' + rng() % 4));
    textBytes += q.size() + a.size() + b.size() + c.size() + d.size() + ans.size();
    out << q << ',' << a << ',' << b << ',' << c << ',' << d << ',' << ans << '\n';
  }
  return textBytes;
}

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int exitCode = -1;
};

Run runProcess(const std::vector<std::string>& args) {
  auto t0 = Clock::now();
  Run r;
  pid_t pid = examdb_test::start(args);
  if (pid < 0) return r;
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.maxRssKb = ru.ru_maxrss;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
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

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path dir = fs::temp_directory_path() / ("bank-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string csv = (dir / "questions.csv").string(), file = (dir / "bank.mdb").string();

  std::printf("making %d questions...\n", rows);
  const std::size_t textBytes = makeCsv(csv, rows);
  Run imp = runProcess({EXAMDB_PROGRAM, "import", file, "123", csv});
  if (imp.exitCode != 0) {
    std::fprintf(stderr, "examdb import failed\n");
    return 1;
  }
  std::printf("import: %.2f s, peak %ld KB; file %.1f MB, question text %.1f MB (UTF-8)\n\n",
              imp.seconds, imp.maxRssKb, fs::file_size(file) / 1e6, textBytes / 1e6);

  // Open the snapshot (in a child: time and memory of its own).
  std::vector<OpenResult> opens;
  for (int i = 0; i < 5; ++i) opens.push_back(openInChild(file));
  std::sort(opens.begin(), opens.end(),
            [](const OpenResult& a, const OpenResult& b) { return a.seconds < b.seconds; });
  const OpenResult open = opens[opens.size() / 2];

  // Export: examdb export and mdb-export, alternating, 5 runs each after a warm-up.
  std::vector<Run> ours, theirs;
  runProcess({EXAMDB_PROGRAM, "export", file, "123"});
  runProcess({"mdb-export", file, "123"});
  for (int i = 0; i < 5; ++i) {
    ours.push_back(runProcess({EXAMDB_PROGRAM, "export", file, "123"}));
    theirs.push_back(runProcess({"mdb-export", file, "123"}));
  }
  const Run e = median(ours), m = median(theirs);

  // Post one update of a row in the middle of the bank.
  double post = 0;
  {
    mdb::startRuntime();
    auto db = mdb::Database::open(file);
    auto rs = db->openTable("123");
    rs->moveTo(static_cast<mdb::Bookmark>(rs->size() / 2));
    auto t0 = Clock::now();
    rs->update(
        {{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("已修改的问题？")}});
    post = std::chrono::duration<double>(Clock::now() - t0).count();
  }

  std::printf("%-28s %10s %12s\n", "", "time", "peak memory");
  std::printf("%-28s %9.3fs %10ld KB\n", "mdb-export (whole process)", m.seconds, m.maxRssKb);
  std::printf("%-28s %9.3fs %10ld KB\n", "examdb export (whole)", e.seconds, e.maxRssKb);
  std::printf("%-28s %9.3fs %10ld KB  (%zu rows)\n", "open snapshot (in process)", open.seconds,
              open.rssGrowthKb, open.rows);
  std::printf("%-28s %9.4fs\n\n", "post one update", post);
  std::printf("export time ratio  examdb/mdb-export: %.2f (goal: at most 0.50)\n",
              e.seconds / m.seconds);
  std::printf("open time ratio    snapshot/mdb-export: %.2f (goal: at most 0.50)\n",
              open.seconds / m.seconds);
  std::printf("peak memory ratio  examdb/mdb-export: %.2f\n",
              static_cast<double>(e.maxRssKb) / static_cast<double>(m.maxRssKb));
  std::printf("snapshot memory / text size: %.2f (goal: under 2)\n",
              open.rssGrowthKb * 1024.0 / static_cast<double>(textBytes));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
