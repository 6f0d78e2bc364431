#pragma once
// Paths of the Access test files, and temporary copies for tests that alter a file.
// fixture() and readAll() throw, naming the file, when it is missing or cannot be read.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/fixture_file.h"

namespace testing_mdb {

inline std::string fixture(const std::string& relative) {
  const std::string path = std::string(EXAM_FIXTURES) + "/" + relative;
  test_fixtures::requireReadable(path);
  return path;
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

}  // namespace testing_mdb
