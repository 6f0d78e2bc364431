#pragma once
// A fresh directory for one test's files, removed with everything in it at the end.

#include <filesystem>
#include <string>

namespace writer_test {

class TempDir {
 public:
  // The directory's name starts with `prefix` and is unique within the system.
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Writes `text` to the file `name` here; returns its path.
  std::string write(const std::string& name, const std::string& text) const;
  // Copies `from` here under its own name, writable by its owner; returns the copy's path.
  std::string copy(const std::filesystem::path& from) const;

 private:
  std::filesystem::path path_;
};

}  // namespace writer_test
