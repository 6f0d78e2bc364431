// Fuzzes the undo copy's reader: each input is the file found at a bank's journal name, left
// by a user who may write the bank, beside a fresh copy of a fixture bank. Opening the bank
// and reading its tables puts back what is a whole journal of it and nothing else: where the
// engine's own test of wholeness (wholeJournal) refuses the input, the bank must keep every
// byte; and whatever the input, no journal may stay whole after the opening.
//
// Input: byte 0 bit 0 set has the target write the FNV-1a sum the journal's last 4 bytes
// hold, so that mutations reach past the sum into the header's checks and the put-back; the
// rest is the journal. A journal with the share mark (its first record again as its last) is
// left out: put back, it is watched for 8 s and more, by design.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/engine_target.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/recordset.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFixture = "jet4/bigIndexTestV2000.mdb";  // 28 pages
constexpr std::size_t kPageSize = 4096;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct Workspace {
  fuzz::ScratchDir dir{"journal-fuzz"};
  fs::path bank = dir.path() / "bank.mdb", journal = dir.path() / "bank.mdb-journal";
  std::string original = slurp(fs::path(EXAM_FIXTURES) / kFixture);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace ws;
  if (size < 1) return 0;
  std::string j(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) && j.size() >= 4) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i + 4 < j.size(); ++i)
      h = (h ^ static_cast<unsigned char>(j[i])) * 16777619u;
    for (int i = 0; i < 4; ++i) j[j.size() - 4 + i] = static_cast<char>(h >> (8 * i));
  }
  if (j.size() >= 24 + 2 * (4 + kPageSize) + 4) {
    const std::size_t record = 4 + kPageSize, n = static_cast<unsigned char>(j[20]) |
                                                  static_cast<unsigned char>(j[21]) << 8;
    if (n >= 2 && j.size() >= 24 + n * record &&
        j.compare(24, record, j, 24 + (n - 1) * record, record) == 0)
      return -1;
  }
  put(ws.bank, ws.original);
  put(ws.journal, j);
  const std::vector<std::uint8_t> bytes(j.begin(), j.end());
  const bool whole = mdb::wholeJournal(bytes, kPageSize, ws.original.size());
  try {
    const auto db = mdb::Database::open(ws.bank.string());
    db->tableNames();
  } catch (const mdb::Error&) {
    // A bank put back from a journal the fuzzer made may read as damaged: refused plainly.
  }
  if (!whole && slurp(ws.bank) != ws.original) {
    std::fprintf(stderr, "a journal that is not whole changed the bank\n");
    std::abort();
  }
  const std::string left = slurp(ws.journal);
  const std::vector<std::uint8_t> after(left.begin(), left.end());
  if (fs::exists(ws.journal) &&
      mdb::wholeJournal(after, kPageSize, std::max(ws.original.size(), fs::file_size(ws.bank)))) {
    std::fprintf(stderr, "a whole journal stayed after the opening\n");
    std::abort();
  }
  return 0;
}
