// examdb import of 100,000 Chinese questions from .xlsx and .ods workbooks against the same
// rows from CSV: wall time and peak memory of the whole process. The workbooks are saved
// by LibreOffice (soffice on PATH) from the generated CSV, as a teacher's would be.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/question_bank.h"
#include "bench/run.h"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::runProcess;

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int kRuns = 5;
  if (!examdb_test::onPath("soffice")) {
    std::fprintf(stderr,
                 "soffice (Debian package libreoffice-calc-nogui) makes the workbooks; "
                 "install it to run this benchmark\n");
    return 1;
  }
  // The process id in the name keeps two benchmarks running at once out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("sheet-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string csv = (dir / "questions.csv").string();
  std::printf("making %d questions...\n", rows);
  bench::makeQuestionCsv(csv, rows);
  // A profile of its own, inside the work directory: on the user's profile, soffice would hand the
  // job to an office already running there.
  const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
  for (const char* format : {"xlsx", "ods"}) {
    // Every column as text, as the question table takes it.
    const Run made = runProcess({"soffice", "--headless", profile,
                                 "--infilter=CSV:44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2",
                                 "--convert-to", format, "--outdir", dir.string(), csv});
    if (made.exitCode != 0 || !fs::exists(dir / (std::string("questions.") + format))) {
      std::fprintf(stderr, "LibreOffice could not save the %s workbook\n", format);
      return 1;
    }
    std::printf("LibreOffice saved questions.%s in %.1f s\n", format, made.seconds);
  }

  const std::vector<std::string> inputs = {"csv", "xlsx", "ods"};
  std::vector<std::vector<Run>> runs(inputs.size());
  // Each round imports csv, xlsx and ods once before the next begins, 15 imports in all, so a slow
  // spell of the machine falls on all three rather than on one format.
  for (int i = 0; i < kRuns; ++i) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::string bank = (dir / ("bank-" + inputs[k] + ".mdb")).string();
      // Every import starts with no bank in place; one left by the round before would give later
      // runs different work.
      fs::remove(bank);
      const Run r = runProcess(
          {EXAMDB_PROGRAM, "import", bank, "123", (dir / ("questions." + inputs[k])).string()});
      if (r.exitCode != 0) {
        std::fprintf(stderr, "examdb import of the %s failed\n", inputs[k].c_str());
        return 1;
      }
      runs[k].push_back(r);
    }
  }
  std::printf("\n%d rows, median of %d runs, in turn\n", rows, kRuns);
  std::printf("%-6s %10s %12s %12s %14s\n", "input", "size", "wall", "peak memory", "vs CSV");
  double csvSeconds = 0, csvRss = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    std::vector<Run> v = runs[k];
    std::sort(v.begin(), v.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    // With 5 runs this is v[2], the third fastest.
    const double seconds = v[v.size() / 2].seconds;
    std::vector<long> rss;
    for (const Run& r : v) rss.push_back(r.maxRssKb);
    // Memory is sorted apart from time, so the two medians printed on a row may come from
    // different runs.
    std::sort(rss.begin(), rss.end());
    const double peak = static_cast<double>(rss[rss.size() / 2]);
    // The csv entry must stay first in inputs: its medians are the divisors for every row. With
    // csv at 2.00 s, a workbook at 5.00 s prints 2.50x, and csv itself prints 1.00x.
    if (k == 0) csvSeconds = seconds, csvRss = peak;
    const double mb = static_cast<double>(fs::file_size(dir / ("questions." + inputs[k]))) / 1e6;
    std::printf("%-6s %8.1fMB %10.2f s %9.0f KB   %.2fx time, %.2fx memory\n", inputs[k].c_str(),
                mb, seconds, peak, seconds / csvSeconds, peak / csvRss);
  }
  std::printf("goal: at most 3x the time and 2x the peak memory of CSV\n");
  // The error_code overload keeps a failed clean-up from throwing after the results are out.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
