// Read speed of an ACE bank (Access 2007-2019, .accdb) against the same rows in Jet 4:
// the table is copied row by row into a new Jet 4 bank by the engine, then both are read
// the two ways programs read, median of 11 after a warm-up: `examdb export` as a whole
// process with its output to /dev/null, and in this process a snapshot opened and every
// value of every row taken as text (as the window shows them).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/process.h"

namespace {

constexpr int kRuns = 11;

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void exportOnce(const std::string& file, const std::string& table) {
  const pid_t pid = examdb_test::start({EXAMDB_PROGRAM, "export", file, table},
                                       examdb_test::kDiscard, examdb_test::kDiscard);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ace_vs_jet4: examdb export %s failed\n", file.c_str());
    std::exit(1);
  }
}

std::size_t readAll(const std::string& file, const std::string& table) {
  auto rs = mdb::Database::open(file)->openTable(table);
  std::size_t bytes = 0;
  for (; !rs->eof(); rs->moveNext())
    for (std::size_t c = 0; c < rs->columns().size(); ++c) bytes += rs->value(c).toText().size();
  return bytes;
}

// A Jet 4 bank at `target` holding `table` of `source` with the same rows, auto-numbers
// and all (the columns kinds Jet 4 can make; others are left out).
void copyToJet4(const std::string& source, const std::string& table, const std::string& target) {
  auto db = mdb::Database::open(source);
  const mdb::TableDef def = db->table(table);
  mdb::NewTable made{def.name, {}, std::nullopt};
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const mdb::Column& c = def.columns[i];
    switch (c.kind) {
      case mdb::Kind::Text:
      case mdb::Kind::Memo:
      case mdb::Kind::Byte:
      case mdb::Kind::Integer:
      case mdb::Kind::Long:
      case mdb::Kind::Double:
      case mdb::Kind::DateTime:
      case mdb::Kind::Currency:
      case mdb::Kind::Boolean:
        made.columns.push_back(
            {c.name, c.kind, c.kind == mdb::Kind::Text ? c.length : std::uint16_t{255}, false});
        kept.push_back(i);
        break;
      default:
        break;
    }
  }
  mdb::Database::create(target, {made}, [&](mdb::DatabaseWrite& write) {
    mdb::TableWrite& t = write.table(def.name);
    auto rs = db->openTable(table);
    for (; !rs->eof(); rs->moveNext()) {
      std::vector<mdb::Assignment> row;
      for (std::size_t k = 0; k < kept.size(); ++k)
        if (!rs->value(kept[k]).isNull()) row.push_back({k, rs->value(kept[k])});
      t.append(row);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ace_vs_jet4 ACE_FILE TABLE\n");
    return 2;
  }
  if (!mdb::startRuntime()) return 1;
  const std::string ace = argv[1], table = argv[2];
  const std::string jet4 = (std::filesystem::temp_directory_path() /
                            ("ace_vs_jet4-" + std::to_string(::getpid()) + ".mdb"))
                               .string();
  copyToJet4(ace, table, jet4);
  std::printf("table %s: %zu rows; ACE %.1f MB, Jet 4 copy %.1f MB\n", table.c_str(),
              static_cast<std::size_t>(mdb::Database::open(ace)->openTable(table)->size()),
              static_cast<double>(std::filesystem::file_size(ace)) / 1e6,
              static_cast<double>(std::filesystem::file_size(jet4)) / 1e6);

  for (const std::string& file : {ace, jet4}) {  // warm-up
    exportOnce(file, table);
    readAll(file, table);
  }
  std::vector<double> exportAce, exportJet, readAce, readJet;
  for (int i = 0; i < kRuns; ++i) {  // alternating, so drift in load hits both
    exportAce.push_back(seconds([&] { exportOnce(ace, table); }));
    exportJet.push_back(seconds([&] { exportOnce(jet4, table); }));
    readAce.push_back(seconds([&] { readAll(ace, table); }));
    readJet.push_back(seconds([&] { readAll(jet4, table); }));
  }
  std::filesystem::remove(jet4);
  std::printf("examdb export:       ACE %8.2f ms  Jet 4 %8.2f ms  ratio %.2f\n",
              median(exportAce) * 1e3, median(exportJet) * 1e3,
              median(exportAce) / median(exportJet));
  std::printf("snapshot, every value: ACE %8.2f ms  Jet 4 %8.2f ms  ratio %.2f\n",
              median(readAce) * 1e3, median(readJet) * 1e3, median(readAce) / median(readJet));
  mdb::stopRuntime();
  return 0;
}
