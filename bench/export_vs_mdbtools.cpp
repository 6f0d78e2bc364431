// Times `examdb export` against mdbtools' `mdb-export` on the largest fixture table (the
// one with the most rows) or on FILE TABLE given as arguments, and prints the ratio.
// Each program runs as a whole process, as a user runs it, with its output discarded.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/examdb/process.h"

namespace {

constexpr int kRuns = 21;

// Runs argv with stdout to `outFd`, stderr discarded; returns the exit code or -1.
int runProgram(const std::vector<std::string>& argv, int outFd = examdb_test::kDiscard) {
  const pid_t pid = examdb_test::start(argv, outFd, examdb_test::kDiscard);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the program writes to stdout.
std::string capture(const std::vector<std::string>& argv) {
  std::FILE* tmp = std::tmpfile();
  if (!tmp) return {};
  std::string text;
  if (runProgram(argv, ::fileno(tmp)) == 0) {
    std::rewind(tmp);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tmp)) > 0;)
      text.append(buffer, n);
  }
  std::fclose(tmp);
  return text;
}

double medianSeconds(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double timeOnce(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  if (runProgram(argv) != 0) {
    std::fprintf(stderr, "export_vs_mdbtools: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, table;
  if (argc == 3) {
    file = argv[1];
    table = argv[2];
  } else if (argc == 1) {
    // The most rows; among equals, the longest CSV.
    std::pair<long, std::size_t> largest{-1, 0};
    for (const char* dir : {"jet3", "jet4"}) {
      for (const auto& entry :
           std::filesystem::directory_iterator(std::filesystem::path(EXAM_FIXTURES) / dir)) {
        const std::string path = entry.path().lexically_normal().string();
        std::string names = capture({"mdb-tables", "-1", path});
        for (std::size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos;
             at = end + 1) {
          const std::string name = names.substr(at, end - at);
          const std::pair<long, std::size_t> size{
              std::atol(capture({"mdb-count", path, name}).c_str()),
              capture({"mdb-export", path, name}).size()};
          if (size > largest) {
            largest = size;
            file = path;
            table = name;
          }
        }
      }
    }
    if (file.empty()) {
      std::fprintf(stderr, "export_vs_mdbtools: no tables found (is mdbtools installed?)\n");
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: export_vs_mdbtools [FILE TABLE]\n");
    return 2;
  }

  const std::vector<std::string> ours{EXAMDB_PROGRAM, "export", file, table};
  const std::vector<std::string> theirs{"mdb-export", file, table};
  const std::string csv = capture(ours);
  const auto rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
  std::printf("table: %s in %s (%zu CSV lines from examdb)\n", table.c_str(), file.c_str(), rows);

  timeOnce(ours);  // warm the page cache and the loader
  timeOnce(theirs);
  std::vector<double> oursTimes, theirTimes;
  for (int i = 0; i < kRuns; ++i) {  // alternate, so drift in machine load hits both
    oursTimes.push_back(timeOnce(ours));
    theirTimes.push_back(timeOnce(theirs));
  }
  const double a = medianSeconds(oursTimes), b = medianSeconds(theirTimes);
  std::printf("examdb export: %8.3f ms (median of %d)\n", a * 1e3, kRuns);
  std::printf("mdb-export:    %8.3f ms (median of %d)\n", b * 1e3, kRuns);
  std::printf("ratio examdb/mdb-export: %.2f (goal: at most 1.00)\n", a / b);
  return 0;
}
