/*
 * Makes a directory under the system's temporary path, gives out paths inside it, and deletes the
 * tree when the object dies.
 */
#include "tests/writer/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace writer_test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  static int n = 0;
  path_ =
      fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // Kept on request, for readers that are not in the build (Access, Jackcess) to judge.
  if (std::getenv("EXAM_KEEP_TEST_FILES")) return;
  // With an error_code a failed removal is ignored rather than thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string p = *this / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::string TempDir::copy(const fs::path& from) const {
  std::string to = *this / from.filename().string();
  fs::copy_file(from, to);
  // copy_file carries the source's permissions over, so a read-only original would give a
  // read-only copy.
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  return to;
}

}  // namespace writer_test
