#include "mdb/file/range_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "mdb/error.h"
#include "mdb/file/call_count.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// Lock range far past any real page, so readers that lock pages (none do today) are not
// disturbed, and the same bytes are used by every writer of the file.
constexpr off_t kWriteLockLength = 1;

// How long a writer waits for the lock on a share at the least: long enough for the server
// to free the lock of a machine that died (a lease of up to 25 s, the deployment guide's
// setting), short enough that a student is told something.
constexpr std::chrono::seconds kShareLockWait{30};
// Over SMB, a lock refused this long has the file opened afresh before it is asked for again
// (and again after as long): the range may be kept by the server for this very handle after
// its client let it go, which only closing the handle ends.
constexpr std::chrono::seconds kSmbReopenAfter{5};

// The lock's range held over SMB by this process, by every PageFile, and what keeps a stray
// unlock (letGoKeptRange) from coming between another PageFile's lock and its count.
std::atomic<int> smbHolds{0};
std::mutex smbRange;

}  // namespace

void RangeLock::opened() {
  if (file_.fileSystem_ == FileSystem::Smb) reconnects_ = smbReconnects();
}

void RangeLock::watch() const {
  if (watch_) watch_->use(LockWatch::Clock::now());
}

bool RangeLock::heldThrough() const {
  return !watch_ || watch_->heldThrough(LockWatch::Clock::now());
}

void RangeLock::failedUnderLock() {
  if (!watch_) return;
  watch_->markLost();
  watch();
}

bool RangeLock::lock(short type, std::chrono::milliseconds timeout, LockWatch::Purpose purpose) {
  // An SMB client that made its session anew sends the server the locks it believes its
  // descriptors hold, and has been seen to send one its program had given up, which then
  // kept every other PC out. Closing the descriptor frees whatever the server holds for it.
  bool reconnected = false;
  if (file_.fileSystem_ == FileSystem::Smb) {
    const long now = smbReconnects();
    reconnected = now >= 0 && reconnects_ >= 0 && now != reconnects_;
    reconnects_ = now;
  }
  if (lockLost_ || reconnected) {
    file_.reopen();
    lockLost_ = false;
  }
  const bool share = file_.fileSystem_ != FileSystem::Local;
  if (share) timeout = std::max<std::chrono::milliseconds>(timeout, kShareLockWait);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockByte;
  fl.l_len = kWriteLockLength;
  // Open file description locks: per descriptor, so two Databases in one process exclude
  // each other too, and they are never dropped by closing another descriptor. Asked for
  // again and again rather than waited for: an NFS client waits for a refused lock by
  // asking after 1, 2, 4 ... up to 30 s where the server promises no call back (ganesha
  // makes none), and a wait in the kernel cannot be bounded in time. The pause grows from
  // 5 ms so that many waiting writers do not flood the server, and varies so that they do
  // not ask all at once.
  std::minstd_rand jitter(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            reinterpret_cast<std::uintptr_t>(&fl)));
  std::chrono::milliseconds pause{5};
  constexpr std::chrono::milliseconds kLongestPause{250};
  bool unreachable = false;
  bool waited = false;
  auto reopenAt = std::chrono::steady_clock::now() + kSmbReopenAfter;
  auto taken = [&] {
    if (file_.fileSystem_ != FileSystem::Smb) return vfs().lock(file_.fd_, F_OFD_SETLK, &fl) == 0;
    std::unique_lock<std::mutex> counted(smbRange);
    if (vfs().lock(file_.fd_, F_OFD_SETLK, &fl) != 0) {
      const int error = errno;
      counted.unlock();
      errno = error;
      return false;
    }
    smbHolds.fetch_add(1);
    smbHeld_ = true;
    return true;
  };
  for (;;) {
    if (taken()) break;
    waited = true;
    // A lock held elsewhere: EAGAIN from local and NFS locks, EACCES from SMB.
    const bool held = errno == EAGAIN || errno == EACCES || errno == EINTR;
    if (!held && !share)
      throw Error(ErrorKind::Io, tr_("Could not lock the file") + becauseOf(errno));
    const auto now = std::chrono::steady_clock::now();
    unreachable = !held;
    // The server forgot this descriptor (it was restarted, the session was made anew), or
    // over SMB may keep the range for it after its client let it go: the file is opened
    // afresh (every time, or every kSmbReopenAfter) and the lock asked for again until the
    // deadline.
    const bool kept = held && file_.fileSystem_ == FileSystem::Smb && now >= reopenAt;
    if ((!held || kept) && now < deadline) {
      if (kept) {
        reopenAt = now + kSmbReopenAfter;
        letGoKeptRange();
      }
      try {
        file_.reopen();
      } catch (const Error&) {  // the server is not back yet: the handle it had is kept
      }
    }
    if (now >= deadline)
      throw Error(unreachable ? ErrorKind::ConnectionLost : ErrorKind::Locked,
                  unreachable ? tr_("Could not update; the file server does not answer. Try again.")
                              : tr_("Could not update; currently locked by another user."));
    auto sleep = pause / 2 + std::chrono::milliseconds(jitter() % (pause.count() / 2 + 1));
    sleep = std::min<std::chrono::milliseconds>(
        sleep, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                   std::chrono::milliseconds(1));
    std::this_thread::sleep_for(sleep);
    pause = std::min(pause * 2, kLongestPause);
  }
  watch_.emplace(file_.fileSystem_, LockWatch::Clock::now(), smbReconnects, purpose);
  writeLocked_ = type == F_WRLCK;
  if (writeLocked_) calls::writeLockTaken();
  return waited;
}

void RangeLock::unlock() {
  if (watch_ && watch_->lost()) lockLost_ = true;
  watch_.reset();
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockByte;
  fl.l_len = kWriteLockLength;
  if (retried([&] { return vfs().lock(file_.fd_, F_OFD_SETLK, &fl); }) != 0) {
    // A server that refused the unlock, or did not answer it, would keep the range from
    // every other PC for as long as this handle lives: closing it frees every lock the
    // server holds for it. Where the file cannot be opened again now, the next lock does it.
    try {
      file_.reopen();
    } catch (const Error&) {
      lockLost_ = true;
    }
  }
  if (std::exchange(writeLocked_, false)) calls::writeLockReleased();
  if (std::exchange(smbHeld_, false)) smbHolds.fetch_sub(1);
}

void RangeLock::letGoKeptRange() {
  // Linux's SMB client serves every opening of a file on one machine through one server
  // handle and keeps, for that handle, a list of the locks it holds there, each with the
  // process that took it. An unlock that failed while the server was silent leaves the lock
  // in the list, and on making its session anew the client puts the list back on the
  // server: the range is then held for this process though no PageFile holds it, and
  // closing a descriptor does not end it while any other opening of the bank on this
  // machine lives (in the classroom rig, 3 SMB lessons of 12 with 25-40 s stalls were
  // refused for minutes). A process's unlock ends it. A classic POSIX unlock, not an open
  // file description's: the client lets an open file description's unlock undo every lock
  // of the handle, another process's on this machine too (in the rig, a page written
  // without the lock damaged the bank), and a classic one only this process's. Sent only
  // while no PageFile of this process holds the range.
  const std::lock_guard<std::mutex> counted(smbRange);
  if (smbHolds.load() > 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockByte;
  fl.l_len = kWriteLockLength;
  const int error = errno;
  (void)retried([&] { return vfs().lock(file_.fd_, F_SETLK, &fl); });
  errno = error;
}

}  // namespace mdb
