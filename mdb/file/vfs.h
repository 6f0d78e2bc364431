#pragma once
// Every system call the engine makes on a bank, its journal, its lock file or its folder
// goes through one Vfs, so that a test can fail or stop any one of them and a rig can
// watch them. The calls keep POSIX's shape: a result of -1 (or a short count) with errno
// set, exactly what the kernel would give, so the callers' error handling is the one that
// runs in production.
//
// The engine uses the Vfs installed when the call is made; installing one is for tests
// and tools, done while no other thread is inside the engine.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace mdb {

class Vfs {
 public:
  virtual ~Vfs() = default;

  // Names.
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int stat(const char* path, struct stat* out) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int link(const char* from, const char* to) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int truncate(const char* path, off_t size) = 0;

  // Open descriptors.
  virtual int close(int fd) = 0;
  virtual ssize_t pread(int fd, void* buf, std::size_t n, off_t at) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) = 0;
  virtual ssize_t write(int fd, const void* buf, std::size_t n) = 0;
  virtual int fsync(int fd) = 0;
  virtual int ftruncate(int fd, off_t size) = 0;
  virtual int fstat(int fd, struct stat* out) = 0;
  virtual int fstatfs(int fd, struct statfs* out) = 0;
  // The offset SEEK_END names is the file's size as the server has it: network clients
  // ask it afresh there, where fstat may answer from their cache of attributes.
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  // fcntl's record locks: F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK, F_SETLK, F_GETLK.
  virtual int lock(int fd, int command, struct flock* range) = 0;
};

// The kernel's calls, unchanged.
class PosixVfs : public Vfs {
 public:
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
  int fstatfs(int fd, struct statfs* out) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int lock(int fd, int command, struct flock* range) override;
};

// The Vfs in use: a PosixVfs unless one was installed.
Vfs& vfs();

// Installs `v` (not owned; nullptr puts the kernel's calls back) and returns the one it
// replaces. REQUIRES: `v` outlives its use; no other thread is inside the engine.
Vfs* installVfs(Vfs* v);

// Repeats `call` while it fails with EINTR (a signal arrived; nothing was done), a bounded
// number of times. Returns the last result, errno as it left it.
template <typename Call>
auto retried(Call call) {
  auto rc = call();
  for (int i = 0; rc < 0 && errno == EINTR && i < 100; ++i) rc = call();
  return rc;
}

// Writes all `n` bytes of `buf` at `at` through the Vfs, going on after short writes and
// interrupted calls. Returns 0, or the errno of the failure (ENOSPC for a write that took
// nothing).
int pwriteAll(int fd, const void* buf, std::size_t n, off_t at);

// Opens `path` through the Vfs without waiting: a pipe or a device at the name answers at
// once, and is then refused, as a folder is, with errno ENXIO (EISDIR for a folder), so that
// nothing a student puts at a name beside a bank can stop a program in open() or a read.
// With O_NOFOLLOW in `flags`, a link at the name is refused with ELOOP. The descriptor is a
// regular file's, opened as `flags` asks (O_NONBLOCK is taken off again), its status in
// `status` where given. Returns -1 with errno on failure.
int openFile(const char* path, int flags, mode_t mode = 0, struct stat* status = nullptr);
// Whether `error` from openFile says the name holds something other than a file.
inline bool notAFile(int error) {
  return error == ENXIO || error == EISDIR;
}

// The failure `error` of a call on a bank or a file beside it, for a sentence people read:
// "; " and plain words, a full stop, and "Try again." where waiting may cure it (a file
// server that did not answer or made its session anew). A system's own words are kept only
// where they are plain already (a missing file, a full disk).
std::string becauseOf(int error);
// The same words alone, with no stop.
std::string plainWords(int error);
// Whether `error` says the file server did not answer, or forgot this client meanwhile.
bool serverWentAway(int error);

// A descriptor opened through the Vfs, closed through it when the holder goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns close's result (0 when nothing was open).
  int reset() {
    if (fd_ < 0) return 0;
    return vfs().close(release());
  }

 private:
  int fd_ = -1;
};

}  // namespace mdb
