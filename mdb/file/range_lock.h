#pragma once
// The lock of a bank's file: one byte past the end of any real file, held exclusive by a
// writer and shared by readers (whole over SMB), asked for again and again until a deadline,
// with the file opened afresh where a share may keep the range for its handle; and while it
// is held, the watch (LockWatch) that stops every call once it may have been lost. Reached
// through PageFile::ExclusiveLock and PageFile::SharedLock.

#include <fcntl.h>

#include <chrono>
#include <optional>

#include "mdb/file/lock_watch.h"

namespace mdb {

class PageFile;

// The bytes this engine locks in a bank, past the end of any real file (Jet locks only its
// own lock file beside the bank): writers' ExclusiveLock, and the maker of a new file
// (new_file.h) in its "<name>.new".
inline constexpr off_t kWriteLockByte = 0x7FFFFF00;
inline constexpr off_t kMakingLockByte = 0x7FFFFF01;

class RangeLock {
 public:
  explicit RangeLock(PageFile& file) : file_(file) {}
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

  // The file was opened: over SMB, the client's sessions made so far.
  void opened();
  // F_WRLCK or F_RDLCK, waiting up to `timeout` (in a shared folder at least 30 s); true
  // when the range was held elsewhere at the first asking. Throws Error when it cannot be
  // had.
  bool lock(short type, std::chrono::milliseconds timeout, LockWatch::Purpose purpose);
  void unlock();

  bool held() const { return watch_.has_value(); }
  // Throws Error, in plain words, when the lock held may have been lost; nothing without one.
  void watch() const;
  // False when the lock may have been lost while any call was under way
  // (LockWatch::heldThrough); true without a lock.
  bool heldThrough() const;
  // A call under the lock failed on a share, most likely with the lock: from now on watch()
  // throws, and does so now.
  void failedUnderLock();
  bool lost() const { return watch_ && watch_->lost(); }

 private:
  // Over SMB: lets go of the range where the client may keep it for this process.
  void letGoKeptRange();

  PageFile& file_;
  mutable std::optional<LockWatch> watch_;  // while a lock is held
  bool lockLost_ = false;                   // the last lock may have been lost
  bool writeLocked_ = false;  // the lock held is the write lock (counted, file_calls.h)
  bool smbHeld_ = false;      // the range is held over SMB (counted for letGoKeptRange)
  long reconnects_ = -1;      // the SMB client's new sessions at the last lock (smbReconnects)
};

}  // namespace mdb
