#pragma once
// A new file that appears whole under its name or not at all. It is written as
// "<name>.new", whose maker holds a lock byte of it (kMakingLockByte) for as long as it
// works on it, so that a "<name>.new" nobody holds is known to be a cut-off maker's and is
// cleared away by the next one. Once whole and flushed, it is linked to its name (never
// over a file already there) and the folder is flushed.

#include <cstdint>
#include <string>
#include <vector>

#include "mdb/file/vfs.h"

namespace mdb {

class NewFile {
 public:
  // Throws Error (Exists) when a file stands at `path`.
  static void refuseExisting(const std::string& path);

  // Claims "<path>.new", clearing one that a cut-off maker left. Throws Error: Locked
  // when another program is making the same file, Io.
  explicit NewFile(const std::string& path);
  // Removes the scratch file and its journal unless published.
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::string& scratchPath() const { return scratch_; }

  // Writes `pages` one after the other from the start of the scratch file. Throws Error:
  // DiskFull, Io.
  void write(const std::vector<std::vector<std::uint8_t>>& pages);

  // Gives the file its name, then flushes the folder. REQUIRES: the file is whole and
  // flushed. Throws Error: Exists (a file took the name meanwhile), Io.
  void publish();

 private:
  std::string path_;     // as the caller gave it
  std::string target_;   // absolute
  std::string scratch_;  // target_ + ".new"
  FileHandle fd_;        // holds the making lock
  bool published_ = false;
};

}  // namespace mdb
