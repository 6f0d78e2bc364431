/*
 * Stands between the engine and the kernel and makes one chosen call go wrong. A counted call
 * first passes through hit(), which advances the counter and log shared by the whole object, then
 * through failed(), which turns the fault into an error return or the end of the process;
 * otherwise it goes on to PosixVfs. Since the count runs across all paths, a fault's number means
 * the same call only while the engine makes its calls in the same order. open() records paths so
 * that calls given just a descriptor can be logged by name, until close() drops them.
 */
#include "tests/faults/fault_vfs.h"

#include <unistd.h>

#include <cerrno>

namespace fault_test {

const char* faultName(Fault f) {
  switch (f) {
    case Fault::kNone:
      return "none";
    case Fault::kEio:
      return "EIO";
    case Fault::kNoSpace:
      return "ENOSPC";
    case Fault::kQuota:
      return "EDQUOT";
    case Fault::kShort:
      return "short write";
    case Fault::kEintr:
      return "EINTR";
    case Fault::kStop:
      return "power cut";
  }
  return "?";
}

namespace {

int errnoOf(Fault f) {
  switch (f) {
    case Fault::kEio:
      return EIO;
    case Fault::kNoSpace:
      return ENOSPC;
    case Fault::kQuota:
      return EDQUOT;
    case Fault::kEintr:
      return EINTR;
    default:
      return 0;
  }
}

// The failing forms of a call: -1 with errno, or the end of the process.
template <typename T>
bool failed(Fault f, T& result) {
  // _exit runs no destructors or exit handlers and flushes no stdio buffers, so nothing gets
  // tidied up on the way out.
  if (f == Fault::kStop) ::_exit(kStopped);
  const int e = errnoOf(f);
  // kNone and kShort both map to 0 and leave result untouched, so the caller goes on with the real
  // call; the two write methods then handle kShort themselves.
  if (!e) return false;
  errno = e;
  result = -1;
  return true;
}

}  // namespace

Fault FaultVfs::hit(Side side, const char* call, const std::string& path) {
  if (side != side_) return Fault::kNone;
  ++count_;
  log_.push_back(std::string(call) + " " + path);
  // Equality makes the fault strike once: with at_ = 3 the third call fails and a retry, being the
  // fourth, goes through. The count is at least 1 here, so at_ = 0 never matches.
  return count_ == at_ ? fault_ : Fault::kNone;
}

std::string FaultVfs::pathOf(int fd) const {
  auto it = paths_.find(fd);
  return it == paths_.end() ? "fd " + std::to_string(fd) : it->second;
}

int FaultVfs::open(const char* path, int flags, mode_t mode) {
  // O_RDONLY has no bit to test on Linux, so an open counts as a read when none of these flags is
  // set.
  const bool changes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  int rc = 0;
  if (failed(hit(changes ? Side::kWrites : Side::kReads, "open", path), rc)) return rc;
  rc = PosixVfs::open(path, flags, mode);
  if (rc >= 0) paths_[rc] = path;
  return rc;
}

int FaultVfs::stat(const char* path, struct stat* out) {
  int rc = 0;
  if (failed(hit(Side::kReads, "stat", path), rc)) return rc;
  return PosixVfs::stat(path, out);
}

int FaultVfs::unlink(const char* path) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "unlink", path), rc)) return rc;
  return PosixVfs::unlink(path);
}

int FaultVfs::link(const char* from, const char* to) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "link", to), rc)) return rc;
  return PosixVfs::link(from, to);
}

int FaultVfs::rename(const char* from, const char* to) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "rename", to), rc)) return rc;
  return PosixVfs::rename(from, to);
}

int FaultVfs::truncate(const char* path, off_t size) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "truncate", path), rc)) return rc;
  return PosixVfs::truncate(path, size);
}

int FaultVfs::close(int fd) {
  // Not a fault point: Linux releases the descriptor whatever close says.
  paths_.erase(fd);
  return PosixVfs::close(fd);
}

ssize_t FaultVfs::pread(int fd, void* buf, std::size_t n, off_t at) {
  ssize_t rc = 0;
  if (failed(hit(Side::kReads, "pread", pathOf(fd)), rc)) return rc;
  return PosixVfs::pread(fd, buf, n, at);
}

ssize_t FaultVfs::pwrite(int fd, const void* buf, std::size_t n, off_t at) {
  ssize_t rc = 0;
  const Fault f = hit(Side::kWrites, "pwrite", pathOf(fd));
  if (failed(f, rc)) return rc;
  // A request for 5 bytes writes 2 and returns the kernel's own count. One byte stays whole, as
  // half of it would be none.
  if (f == Fault::kShort && n > 1) n /= 2;
  return PosixVfs::pwrite(fd, buf, n, at);
}

ssize_t FaultVfs::write(int fd, const void* buf, std::size_t n) {
  ssize_t rc = 0;
  const Fault f = hit(Side::kWrites, "write", pathOf(fd));
  if (failed(f, rc)) return rc;
  if (f == Fault::kShort && n > 1) n /= 2;
  return PosixVfs::write(fd, buf, n);
}

int FaultVfs::fsync(int fd) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "fsync", pathOf(fd)), rc)) return rc;
  return PosixVfs::fsync(fd);
}

int FaultVfs::ftruncate(int fd, off_t size) {
  int rc = 0;
  if (failed(hit(Side::kWrites, "ftruncate", pathOf(fd)), rc)) return rc;
  return PosixVfs::ftruncate(fd, size);
}

int FaultVfs::fstat(int fd, struct stat* out) {
  int rc = 0;
  if (failed(hit(Side::kReads, "fstat", pathOf(fd)), rc)) return rc;
  return PosixVfs::fstat(fd, out);
}

int FaultVfs::lock(int fd, int command, struct flock* range) {
  int rc = 0;
  // Unlocking and lock queries pass through uncounted; only attempts to take a lock can fail.
  const bool taking =
      range->l_type != F_UNLCK && (command == F_OFD_SETLK || command == F_OFD_SETLKW ||
                                   command == F_SETLK || command == F_SETLKW);
  if (taking && failed(hit(Side::kWrites, "lock", pathOf(fd)), rc)) return rc;
  return PosixVfs::lock(fd, command, range);
}

}  // namespace fault_test
