// Fuzzes the writing half of the engine: each input is a short program of appends and
// updates run on a fresh copy of one of the fixtures, every step its own transaction.
// After each committed step the consistency check must find nothing the untouched copy
// did not already have (every key found from its index root, maps and counts right).
// Refusals (mdb::Error: a duplicate key, a value too long) are expected; anything else,
// or a new problem, is a finding.
//
// Input: byte 0 picks the fixture, then steps of 8 bytes:
//   0 operation (even: append, odd: update)   1 table   2..5 sequence number (rows'
//   values, see tests/writer/row_maker.h)   6 row to update   7 columns to change (bits)
// At most 8 steps are run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/engine_target.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "tests/writer/row_maker.h"

namespace {

namespace fs = std::filesystem;

const char* const kFixtures[] = {
    "banks/jet4-1000-questions.mdb", "banks/jet4-300-memo-questions.mdb",
    "jet4/compIndexTestV2000.mdb",   "jet3/compIndexTestV1997.mdb",
    "jet4/indexTestV2000.mdb",       "jet3/testIndexCodesV1997.mdb",
};
constexpr std::size_t kFixtureCount = sizeof kFixtures / sizeof kFixtures[0];
constexpr std::size_t kStepBytes = 8;
constexpr std::size_t kMaxSteps = 8;

std::set<std::string> problems(const std::string& path) {
  auto p = mdb::Database::check(path);
  return {p.begin(), p.end()};
}

struct Workspace {
  fuzz::ScratchDir dir{"writer-fuzz"};  // every step syncs its writes
  fs::path copy = dir.path() / "bank.mdb";
  std::set<std::string> before[kFixtureCount];  // the check's findings on each fixture
  Workspace() {
    for (std::size_t i = 0; i < kFixtureCount; ++i) {
      fs::copy_file(fs::path(EXAM_FIXTURES) / kFixtures[i], copy,
                    fs::copy_options::overwrite_existing);
      before[i] = problems(copy.string());
    }
  }
};

std::uint32_t u32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

void step(const std::string& path, const std::uint8_t* s) {
  const auto write = mdb::Database::write(path);
  const auto tables = write->tableNames();
  if (tables.empty()) return;
  mdb::TableWrite& t = write->table(tables[s[1] % tables.size()]);
  auto values = writer_test::makeRow(t.def(), u32(s + 2));
  if (s[0] % 2 == 0) {
    t.append(values);
  } else {
    // The row at place s[6] among the rows, in page order.
    const std::uint32_t rows = t.def().rowCount;
    if (rows == 0) return;
    std::vector<mdb::Assignment> change;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (s[7] >> (i % 8) & 1 && t.def().columns[values[i].column].updatable)
        change.push_back(values[i]);
    if (change.empty()) return;
    std::uint32_t seen = 0;
    t.update(
        0, [&](const mdb::Value&) { return seen++ == s[6] % rows; }, change);
  }
  write->commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace ws;
  if (size < 1 + kStepBytes) return 0;
  const std::size_t which = data[0] % kFixtureCount;
  fs::copy_file(fs::path(EXAM_FIXTURES) / kFixtures[which], ws.copy,
                fs::copy_options::overwrite_existing);
  const std::string path = ws.copy.string();
  for (std::size_t n = 0, at = 1; n < kMaxSteps && at + kStepBytes <= size; ++n, at += kStepBytes) {
    try {
      step(path, data + at);
    } catch (const mdb::Error&) {
      continue;  // refused, nothing written
    }
    for (const auto& p : problems(path))
      if (!ws.before[which].count(p)) {
        std::fprintf(stderr, "after step %zu on %s: %s\n", n, kFixtures[which], p.c_str());
        std::abort();
      }
  }
  return 0;
}
