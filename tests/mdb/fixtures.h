#pragma once
// Paths of the Access test files, and temporary copies for tests that alter a file.
// fixture() and readAll() throw, naming the file, when it is missing or cannot be read.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdb/api/snapshot_recordset.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/format/header.h"
#include "mdb/recordset.h"
#include "tests/fixtures/fixture_file.h"

namespace testing_mdb {

inline std::string fixture(const std::string& relative) {
  const std::string path = std::string(EXAM_FIXTURES) + "/" + relative;
  test_fixtures::requireReadable(path);
  return path;
}

// What `f` fails with: the Error's sentence, or "(no error)".
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const mdb::Error& e) {
    return e.what();
  }
  return "(no error)";
}

inline std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open '" + path + "' for reading.");
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() /
           ("mdb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / name).string();
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::vector<char>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::string path_;
};

// Writes into `copy` the 1000-question bank with its row `row` (in snapshot order)
// damaged: the row's first two bytes count its columns, here a count whose null mask cannot
// fit the row. The table still opens; reading that row gives the damaged-file error.
// REQUIRES: row < 1000
inline void writeBankWithDamagedRow(const TempFile& copy, std::size_t row) {
  const auto original = readAll(fixture("banks/jet4-1000-questions.mdb"));
  copy.write(original);
  std::uint32_t locator;
  {
    auto rs = mdb::Database::open(copy.path())->openTable("123");
    locator = dynamic_cast<const mdb::SnapshotRecordset&>(*rs).snapshot().locator(row);
  }
  auto bytes = original;
  const std::size_t page = (locator >> 8) * 4096, slot = locator & 0xFF;
  const std::size_t start = (static_cast<unsigned char>(bytes[page + 14 + 2 * slot]) |
                             (static_cast<unsigned char>(bytes[page + 14 + 2 * slot + 1]) << 8)) &
                            0x1FFF;
  bytes[page + start] = bytes[page + start + 1] = '\xFF';
  copy.write(bytes);
}

// An ACE file (testV2007.accdb) as a database password leaves it: a key at 0x3E, inside
// the header's obfuscated area (Office encryption then encrypts the pages; a reader that
// refuses the file never looks at them).
inline std::vector<char> encryptedAce() {
  auto bytes = readAll(fixture("ace/testV2007.accdb"));
  const std::uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  auto area = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + 0x18, 128);
  mdb::rc4(key, area);
  bytes[0x3E] = '\x5A';
  bytes[0x41] = '\x1C';
  mdb::rc4(key, area);
  return bytes;
}

}  // namespace testing_mdb
