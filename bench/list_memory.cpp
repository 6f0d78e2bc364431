// examdb import's peak memory against the length of the question list: lists of 1 MB and
// 100 MB whose last line is not UTF-8 (the whole list is read and checked, and nothing is
// written, so the figure is the list's reading alone), the same lists imported whole (the
// figure then holds the engine's write of the rows too), and a list of one line of 1 GB.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run.h"

namespace {

namespace fs = std::filesystem;

// A question list of about `bytes` bytes of Chinese questions; `bad` ends it with a line
// that is not UTF-8.
void makeList(const std::string& path, std::size_t bytes, bool bad) {
  std::ofstream out(path, std::ios::binary);
  out << "question,a,b,c,d,answer\n";
  std::size_t written = 0;
  for (int n = 0; written < bytes; ++n) {
    const std::string row =
        "这是一道用于测量内存的题目，第" + std::to_string(n) + "题,甲,乙,丙,丁,A\n";
    out << row;
    written += row.size();
  }
  if (bad) out << "bad\xFF,x,x,x,x,A\n";
}

void makeLine(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "question\n";
  const std::string chunk(1 << 20, 'x');
  for (std::size_t at = 0; at < bytes; at += chunk.size()) out << chunk;
  out << "\n";
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("list-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string list;
  };
  const std::string l1 = (dir / "1mb.csv").string(), l100 = (dir / "100mb.csv").string();
  const std::string b1 = (dir / "1mb-bad.csv").string(), b100 = (dir / "100mb-bad.csv").string();
  const std::string line = (dir / "1gb-line.csv").string();
  std::printf("making the lists in %s...\n", dir.c_str());
  makeList(l1, 1 << 20, false);
  makeList(l100, 100 << 20, false);
  makeList(b1, 1 << 20, true);
  makeList(b100, 100 << 20, true);
  makeLine(line, std::size_t{1} << 30);
  const Case cases[] = {{"1 MB, bad last line", b1},
                        {"100 MB, bad last line", b100},
                        {"1 GB, one line", line},
                        {"1 MB, imported", l1},
                        {"100 MB, imported", l100}};
  std::printf("\n%-24s %10s %12s %6s\n", "list", "wall", "peak memory", "exit");
  for (const Case& c : cases) {
    const std::string bank = (dir / "bank.mdb").string();
    fs::remove(bank);
    const bench::Run r = bench::runProcess({EXAMDB_PROGRAM, "import", bank, "123", c.list});
    std::printf("%-24s %8.2f s %9ld KB %6d\n", c.name, r.seconds, r.maxRssKb, r.exitCode);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
