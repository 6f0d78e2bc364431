#pragma once
// For the engine's fuzz targets, each including it once: the engine's runtime started
// before the first input, and a folder of the target's own for the files it writes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "mdb/runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mdb::startRuntime()) std::abort();
  return 0;
}

namespace fuzz {

// A new folder, NAME-XXXXXX, in memory where the system offers it (the engine syncs its
// writes), removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const std::string base = std::filesystem::is_directory("/dev/shm")
                                 ? "/dev/shm"
                                 : std::filesystem::temp_directory_path().string();
    std::string made = base + "/" + name + "-XXXXXX";
    if (!::mkdtemp(made.data())) std::abort();
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzz
