/*
 * Decides whether a lock on an open file can still be relied on, from two signs: too long a gap
 * between uses, and a changed reconnect count. The kind of file system picks the signs that apply:
 * none on a local disk, the gap alone on NFS or an unknown system, both on SMB. The count is read
 * once as a baseline when a watch starts, and a loss once seen is final.
 */
#include "mdb/file/lock_watch.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mdb/error.h"
#include "mdb/file/call_count.h"
#include "mdb/file/vfs.h"
#include "mdb/words.h"

namespace mdb {

FileSystem fileSystemOf(int fd) {
  // ext2/3/4, XFS, Btrfs, F2FS, tmpfs, and overlayfs (containers) over one of them.
  constexpr std::uint64_t kLocal[] = {0xEF53,     0x58465342, 0x9123683E,
                                      0xF2F52010, 0x01021994, 0x794C7630};
  constexpr std::uint64_t kSmb2 = 0xFE534D42, kCifs = 0xFF534D42, kNfs = 0x6969;
  struct statfs fs {};
  // A failed query must not pass for a local disk, since Local switches the watch off altogether.
  if (vfs().fstatfs(fd, &fs) != 0) return FileSystem::OtherNetwork;
  const auto type = static_cast<std::uint64_t>(fs.f_type);
  for (std::uint64_t local : kLocal)
    if (type == local) return FileSystem::Local;
  if (type == kSmb2 || type == kCifs) return FileSystem::Smb;
  if (type == kNfs) return FileSystem::Nfs;
  return FileSystem::OtherNetwork;
}

long smbReconnects() {
  // A line "<n> session <m> share reconnects": the sessions are what carry the locks.
  const calls::Uncounted local;
  FileHandle f(vfs().open("/proc/fs/cifs/Stats", O_RDONLY | O_CLOEXEC, 0));
  if (!f) return -1;
  std::string text;
  char buf[4096];
  for (off_t at = 0; text.size() < 65536;) {
    const ssize_t n = vfs().pread(f.get(), buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  const std::size_t end = text.find(" share reconnects");
  if (end == std::string::npos) return -1;
  const std::size_t start = text.rfind('\n', end);
  long sessions = 0, shares = 0;
  if (std::sscanf(text.c_str() + (start == std::string::npos ? 0 : start + 1),
                  "%ld session %ld share reconnects", &sessions, &shares) != 2)
    return -1;
  // Callers compare this sum only for equality, so a rise in either count shows.
  return sessions + shares;
}

LockWatch::LockWatch(FileSystem fs, Clock::time_point now, std::function<long()> reconnects,
                     Purpose purpose)
    : fs_(fs), last_(now), reconnects_(std::move(reconnects)), purpose_(purpose) {
  if (fs_ == FileSystem::Smb && reconnects_) reconnectsAtLock_ = reconnects_();
}

bool LockWatch::heldThrough(Clock::time_point now) {
  if (fs_ == FileSystem::Local) return true;
  if (!lost_) {
    const bool away = now - last_ > kAwayLimit;
    // A baseline of -1 leaves only the gap to judge by; a count that turns unreadable later gives
    // -1, differs from the baseline and counts as lost.
    const bool reconnected = fs_ == FileSystem::Smb && reconnectsAtLock_ >= 0 && reconnects_ &&
                             reconnects_() != reconnectsAtLock_;
    lost_ = away || reconnected;
    // Each check restarts the gap: uses at 0, 9 and 18 s pass, but the next at 29 s is 11 s on and
    // loses the lock.
    last_ = now;
  }
  return !lost_;
}

void LockWatch::use(Clock::time_point now) {
  if (heldThrough(now)) return;
  throw Error(ErrorKind::ConnectionLost,
              purpose_ == Purpose::Reading
                  ? tr_("The connection to the file server was interrupted while reading the "
                        "database. Try again.")
                  : tr_("The connection to the file server was interrupted while saving, so the "
                        "change was not saved. Try again."));
}

}  // namespace mdb
