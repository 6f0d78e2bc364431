// One row posted through a snapshot, as the window posts it: an update of a question's text
// and an append of a new question, each a write of its own (lock, journal, pages, flush),
// on a copy of the 1,000-question bank in a folder of this machine. Prints the median and
// the 90th percentile of wall and CPU time over the runs.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Times {
  std::vector<double> wall, cpu;
  void print(const char* what) {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    auto at = [](const std::vector<double>& v, double q) {
      return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))] * 1e3;
    };
    std::printf("%-7s runs %3zu  wall median %6.2f ms  p90 %6.2f ms  cpu median %6.2f ms\n", what,
                wall.size(), at(wall, 0.5), at(wall, 0.9), at(cpu, 0.5));
  }
};

template <class F>
void timed(Times& t, F&& f) {
  const auto t0 = Clock::now();
  const double c0 = threadCpuSeconds();
  f();
  t.cpu.push_back(threadCpuSeconds() - c0);
  t.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 101;
  if (!mdb::startRuntime()) return 1;
  const fs::path dir = fs::temp_directory_path() / ("post-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path bank = dir / "chose.mdb";
  fs::copy_file(fs::path(EXAM_FIXTURES) / "banks/jet4-1000-questions.mdb", bank);
  Times update, append;
  {
    auto db = mdb::Database::open(bank.string());
    auto rs = db->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    const auto answer = static_cast<std::size_t>(rs->findColumn("answer"));
    for (int i = 0; i < runs; ++i) {
      rs->moveTo(static_cast<mdb::Bookmark>((i * 397) % 1000));
      timed(update, [&] {
        rs->update({{question, mdb::Value("已修改的问题" + std::to_string(i) + "？")}});
      });
      timed(append, [&] {
        rs->append({{question, mdb::Value("新的问题" + std::to_string(i))},
                    {answer, mdb::Value(std::string("A"))}});
      });
    }
  }
  update.print("update");
  append.print("append");
  std::error_code ec;
  fs::remove_all(dir, ec);
  mdb::stopRuntime();
  return 0;
}
