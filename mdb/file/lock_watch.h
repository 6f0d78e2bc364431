#pragma once
// Whether a writer may still trust the write lock it took on a bank in a shared folder.
//
// On a disk of this machine a lock lasts as long as its holder. On a share it lasts only
// while the server hears from the holder's machine: a machine frozen, cut off or
// reconnected may find, when it goes on, that the server gave its lock away meanwhile
// (an NFS lease ran out, an SMB session was made anew and its locks sent again without
// any word of failure). A writer in that state must not touch a page, so the page file
// asks this watch before every read, write and flush under the lock.

#include <chrono>
#include <functional>

namespace mdb {

// Where a bank lies, as statfs names it.
enum class FileSystem { Local, Smb, Nfs, OtherNetwork };

// The kind of file system the open file `fd` lies on; OtherNetwork when unknown.
FileSystem fileSystemOf(int fd);

// An SMB or NFS share, whose Linux clients this engine knows: the bank is read and written
// there past the client's cache, and a folder's flush is a no-op.
inline bool knownShare(FileSystem fs) {
  return fs == FileSystem::Smb || fs == FileSystem::Nfs;
}

// Sessions the SMB client of this machine has made anew since it started (the kernel's
// /proc/fs/cifs/Stats); -1 when it does not say.
long smbReconnects();

class LockWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A holder that did nothing with the file for longer than this may have been away
  // (frozen, cut off) long enough for the server to free its lock: shorter than any
  // server's own limit (NFS leases are 15 s at the least in practice, 60-90 s by default).
  static constexpr std::chrono::seconds kAwayLimit{10};

  // What the lock is held for: the words said when it may have been lost.
  enum class Purpose { Saving, Reading };

  // Starts watching a lock just taken at `now` on a file on `fs`. `reconnects` counts the
  // SMB client's new sessions (smbReconnects in production).
  LockWatch(FileSystem fs, Clock::time_point now, std::function<long()> reconnects = smbReconnects,
            Purpose purpose = Purpose::Saving);

  // Notes a use of the file at `now`. Throws Error, in plain words, when the lock may have
  // been lost since the last use; from then on every call throws.
  void use(Clock::time_point now);
  // Whether the lock may still be trusted after the last call made under it, which no later
  // use() looks at: a call that took longer than kAwayLimit, or a session made anew while it
  // was under way, may have lost the lock meanwhile. Throws nothing; once false, use() throws.
  bool heldThrough(Clock::time_point now);
  // The file failed under the lock in a way that may mean the lock went with it.
  void markLost() { lost_ = true; }
  bool lost() const { return lost_; }

 private:
  FileSystem fs_;
  Clock::time_point last_;
  std::function<long()> reconnects_;
  long reconnectsAtLock_ = -1;
  Purpose purpose_;
  bool lost_ = false;
};

}  // namespace mdb
