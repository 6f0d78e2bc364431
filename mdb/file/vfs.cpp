#include "mdb/file/vfs.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace mdb {
namespace {

PosixVfs& kernel() {
  static PosixVfs v;
  return v;
}

std::atomic<Vfs*> installed{nullptr};

}  // namespace

int PosixVfs::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int PosixVfs::stat(const char* path, struct stat* out) {
  return ::stat(path, out);
}
int PosixVfs::unlink(const char* path) {
  return ::unlink(path);
}
int PosixVfs::link(const char* from, const char* to) {
  return ::link(from, to);
}
int PosixVfs::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int PosixVfs::truncate(const char* path, off_t size) {
  return ::truncate(path, size);
}
int PosixVfs::close(int fd) {
  return ::close(fd);
}
ssize_t PosixVfs::pread(int fd, void* buf, std::size_t n, off_t at) {
  return ::pread(fd, buf, n, at);
}
ssize_t PosixVfs::pwrite(int fd, const void* buf, std::size_t n, off_t at) {
  return ::pwrite(fd, buf, n, at);
}
ssize_t PosixVfs::write(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, n);
}
int PosixVfs::fsync(int fd) {
  return ::fsync(fd);
}
int PosixVfs::ftruncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}
int PosixVfs::fstat(int fd, struct stat* out) {
  return ::fstat(fd, out);
}
int PosixVfs::fstatfs(int fd, struct statfs* out) {
  return ::fstatfs(fd, out);
}

off_t PosixVfs::lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int PosixVfs::lock(int fd, int command, struct flock* range) {
  return ::fcntl(fd, command, range);
}

int pwriteAll(int fd, const void* buf, std::size_t n, off_t at) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = vfs().pwrite(fd, bytes + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

Vfs& vfs() {
  Vfs* v = installed.load(std::memory_order_acquire);
  return v ? *v : kernel();
}

Vfs* installVfs(Vfs* v) {
  Vfs* old = installed.exchange(v, std::memory_order_acq_rel);
  return old ? old : &kernel();
}

}  // namespace mdb
