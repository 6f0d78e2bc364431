/*
 * Passes file calls on to the kernel, counting each by kind first, and holds the one process-wide
 * choice of which Vfs serves them. pwriteAll and openFile go through vfs(), so a replacement sees
 * their calls too, apart from the fcntl pair that adjusts a descriptor's flags. The counting sits
 * in PosixVfs, so a replacement that does not forward to it leaves the counts unchanged. Failures
 * travel as errno values, which becauseOf turns into the end of a sentence with the help of
 * plainWords and serverWentAway.
 */
#include "mdb/file/vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "mdb/file/call_count.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// Built at the first call, so it is ready even for a caller that runs during static
// initialization.
PosixVfs& kernel() {
  static PosixVfs v;
  return v;
}

std::atomic<Vfs*> installed{nullptr};

}  // namespace

// Here and in the calls below the count comes first, so that nothing runs between the system call
// and the caller's look at errno. Failed calls and repeats after EINTR are counted as well.
int PosixVfs::open(const char* path, int flags, mode_t mode) {
  calls::count(calls::kName);
  return ::open(path, flags, mode);
}
int PosixVfs::stat(const char* path, struct stat* out) {
  calls::count(calls::kName);
  return ::stat(path, out);
}
int PosixVfs::unlink(const char* path) {
  calls::count(calls::kName);
  return ::unlink(path);
}
int PosixVfs::link(const char* from, const char* to) {
  calls::count(calls::kName);
  return ::link(from, to);
}
int PosixVfs::rename(const char* from, const char* to) {
  calls::count(calls::kName);
  return ::rename(from, to);
}
int PosixVfs::truncate(const char* path, off_t size) {
  calls::count(calls::kName);
  return ::truncate(path, size);
}
int PosixVfs::close(int fd) {
  calls::count(calls::kOther);
  return ::close(fd);
}
ssize_t PosixVfs::pread(int fd, void* buf, std::size_t n, off_t at) {
  calls::count(calls::kRead);
  return ::pread(fd, buf, n, at);
}
ssize_t PosixVfs::pwrite(int fd, const void* buf, std::size_t n, off_t at) {
  calls::count(calls::kWrite);
  return ::pwrite(fd, buf, n, at);
}
ssize_t PosixVfs::write(int fd, const void* buf, std::size_t n) {
  calls::count(calls::kWrite);
  return ::write(fd, buf, n);
}
int PosixVfs::fsync(int fd) {
  calls::count(calls::kFlush);
  return ::fsync(fd);
}
int PosixVfs::ftruncate(int fd, off_t size) {
  calls::count(calls::kOther);
  return ::ftruncate(fd, size);
}
int PosixVfs::fstat(int fd, struct stat* out) {
  calls::count(calls::kOther);
  return ::fstat(fd, out);
}
int PosixVfs::fstatfs(int fd, struct statfs* out) {
  calls::count(calls::kOther);
  return ::fstatfs(fd, out);
}

off_t PosixVfs::lseek(int fd, off_t offset, int whence) {
  calls::count(calls::kOther);
  return ::lseek(fd, offset, whence);
}
int PosixVfs::lock(int fd, int command, struct flock* range) {
  calls::count(calls::kLock);
  return ::fcntl(fd, command, range);
}

// If a write of 4096 bytes at 8192 takes only 1000, the next asks for 3096 at 9192. After a
// failure the bytes already written stay in the file. With n at 0 no call is made.
int pwriteAll(int fd, const void* buf, std::size_t n, off_t at) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = vfs().pwrite(fd, bytes + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    // Without this, a write that takes nothing would repeat forever, and errno holds no reason for
    // it.
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int openFile(const char* path, int flags, mode_t mode, struct stat* status) {
  const int fd = retried([&] { return vfs().open(path, flags | O_NONBLOCK, mode); });
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& st = status ? *status : own;
  int error = 0;
  if (retried([&] { return vfs().fstat(fd, &st); }) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  else if (!(flags & O_NONBLOCK)) {
    // Not a call on the file's server: the descriptor's own flags.
    const int now = ::fcntl(fd, F_GETFL);
    // Reached only when the caller did not ask for O_NONBLOCK itself.
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0) return fd;
  // Closing may change errno, so the reason is kept in `error` and set afterwards.
  vfs().close(fd);
  errno = error;
  return -1;
}

// EAGAIN also means a lock held by someone else, so RangeLock::lock sorts that case out before it
// treats a failure as the server's.
bool serverWentAway(int error) {
  switch (error) {
    case EAGAIN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ESTALE:
    case EREMOTEIO:
    case EBADF:
      return true;
    default:
      return false;
  }
}

std::string plainWords(int error) {
  if (serverWentAway(error)) return tr_("the connection to the file server was interrupted");
  switch (error) {
    case EIO:
      return tr_("the disk or the file server reported a failure to read or write it");
    case EACCES:
    case EPERM:
      return tr_("you have no permission to use it");
    case EINVAL:
      return tr_("the file system refused the request");
    case ENOLCK:
      return tr_("the file server takes no locks");
    case ENXIO:
      return tr_("it is not a file (a pipe or a device stands at its name)");
    case EISDIR:
      return tr_("it is a folder, not a file");
    case ELOOP:
      return tr_("a link stands at its name");
    case EFBIG:
      return tr_("the file would grow past the largest size its file system allows");
    default:
      return std::strerror(error);
  }
}

// EIO gets "Try again." though serverWentAway does not list it, while ENOSPC ends after the
// system's own words.
std::string becauseOf(int error) {
  const bool again = error == EIO || serverWentAway(error);
  // TRANSLATORS: the end of a sentence such as "Could not read the file"; %s says why.
  return again ? words(tr_("; %s. Try again."), plainWords(error).c_str())
               : words(tr_("; %s."), plainWords(error).c_str());
}

// The acquire pairs with the release in installVfs: a thread that sees the new pointer also sees
// the object behind it fully built.
Vfs& vfs() {
  Vfs* v = installed.load(std::memory_order_acquire);
  return v ? *v : kernel();
}

// Never returns null, so the result can be handed back later to restore what was in use.
Vfs* installVfs(Vfs* v) {
  Vfs* old = installed.exchange(v, std::memory_order_acq_rel);
  return old ? old : &kernel();
}

}  // namespace mdb
