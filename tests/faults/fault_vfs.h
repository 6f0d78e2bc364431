#pragma once
// A file system that fails, or ends the process at, one chosen call: the calls the engine
// makes are counted on one side (those that change files, or those that read them), and
// the call with the chosen number gets the fault. Everything else goes to the kernel.

#include <map>
#include <string>
#include <vector>

#include "mdb/file/vfs.h"

namespace fault_test {

enum class Fault {
  kNone,
  kEio,      // -1, EIO
  kNoSpace,  // -1, ENOSPC
  kQuota,    // -1, EDQUOT
  kShort,    // a write of half the bytes asked for (other calls run as asked)
  kEintr,    // -1, EINTR: interrupted by a signal, nothing done
  kStop,     // the process ends before the call, as at a power cut
};
const char* faultName(Fault f);

enum class Side { kWrites, kReads };

// The exit status of a process that a kStop ended.
inline constexpr int kStopped = 77;

class FaultVfs : public mdb::PosixVfs {
 public:
  // Faults the `at`-th call (from 1) of `side`; at 0 or kNone only counts and logs.
  FaultVfs(Side side, int at, Fault fault) : side_(side), at_(at), fault_(fault) {}

  int calls() const { return count_; }
  // The counted calls in order, as "pwrite /path/of/file".
  const std::vector<std::string>& log() const { return log_; }

  int open(const char* path, int flags, mode_t mode) override;
  int stat(const char* path, struct stat* out) override;
  int unlink(const char* path) override;
  int link(const char* from, const char* to) override;
  int rename(const char* from, const char* to) override;
  int truncate(const char* path, off_t size) override;
  int close(int fd) override;
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override;
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) override;
  ssize_t write(int fd, const void* buf, std::size_t n) override;
  int fsync(int fd) override;
  int ftruncate(int fd, off_t size) override;
  int fstat(int fd, struct stat* out) override;
  int lock(int fd, int command, struct flock* range) override;

 private:
  // Counts a call of `side` and logs it; returns the fault it gets (kNone mostly).
  Fault hit(Side side, const char* call, const std::string& path);
  std::string pathOf(int fd) const;

  Side side_;
  int at_;
  Fault fault_;
  int count_ = 0;
  std::vector<std::string> log_;
  std::map<int, std::string> paths_;
};

}  // namespace fault_test
