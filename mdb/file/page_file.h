#pragma once
// The database file as a sequence of fixed-size pages: its handle (opened, and opened afresh,
// for direct I/O on a share), positional reads and writes (pread/pwrite, so no file offset
// is shared) and its size. Owns the file descriptor. Its lock is file/range_lock.h's.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mdb/file/lock_watch.h"
#include "mdb/file/range_lock.h"

namespace mdb {

// Whether the open file `fd` lies on a disk of this machine under a file system that keeps
// its own times in nanoseconds (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, overlayfs): what fstat
// says of it is the truth, and writing to it waits on no other machine.
bool onLocalFileSystem(int fd);

// Whether the open file `fd` lies on an SMB share (the kernel's cifs client).
bool onSmbShare(int fd);

class PageFile {
 public:
  // Opens `path` read-write, or read-only when it cannot be written. Throws Error with
  // "Could not find file '<abs>'." when missing and a plain description otherwise.
  explicit PageFile(const std::string& path);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Absolute; where a link stands at the name opened, the file it leads to.
  const std::string& path() const { return path_; }
  // Why a write must not go through the link at the name opened: one made by a user other
  // than this one, root or the file's owner (a student's link to a teacher's file). None when
  // no link was followed.
  std::optional<std::string> linkRefusal() const;
  // The file's status now (owner, mode); throws Error when the file system cannot tell.
  struct stat status() const;
  // Its mode when it was opened.
  mode_t modeAtOpen() const { return opened_.st_mode; }
  bool readOnly() const { return readOnly_; }
  // Opened for direct I/O, past the client's cache (SMB and NFS shares). Other files beside the
  // database (its journal) are opened the same way: `openFlags()` gives O_DIRECT or 0.
  bool directIo() const { return directIo_; }
  int openFlags() const { return directIo_ ? O_DIRECT : 0; }

  // REQUIRES: set once, before page reads.
  void setPageSize(std::size_t size) { pageSize_ = size; }
  std::size_t pageSize() const { return pageSize_; }
  // Current size of the file (on a share, the server's); asked of the file system once
  // per hold of a lock, and before any lock each time.
  std::uint64_t sizeBytes() const;
  std::uint32_t pageCount() const;  // whole pages in the file now
  // The size sizeBytes() or a read last found, without asking again (0 before any).
  std::uint64_t lastSize() const { return knownSize_.load(std::memory_order_relaxed); }
  // True when page `number` lies wholly within the file. Asks the file system only for a
  // number past the size last seen (files only grow while shared), so reading page after
  // page costs no extra call.
  bool hasPage(std::uint32_t number) const;

  // What the file system says of the file now. Two equal stamps taken far enough apart in
  // time mean nothing wrote to the file between them (see unwrittenSince).
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // last data and status change, ns since 1970
    // On a disk of this machine with a file system known to keep those times itself. A
    // network file system may answer from a cache that another machine's write has not
    // reached yet.
    bool local = false;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp() const;  // throws Error when the file system cannot tell

  // Reads `out.size()` bytes at `offset`; throws Error on a short read.
  void readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Part of a read asked together with others (pager/pager.h): `out.size()` bytes at
  // `offset`, of which `got` were there (a piece reaching past the end of the file comes back
  // short, not refused).
  struct Piece {
    std::uint64_t offset = 0;
    std::span<std::uint8_t> out;
    std::size_t got = 0;
    bool whole() const { return got == out.size(); }
  };
  // Reads on into `p` from its `got`, stopping at its end, at the file's end, or
  // (`onceShort`) at the first read that comes back short. Returns 0 or the errno of a read
  // that failed, and throws nothing, so that it may run on a thread of its own; asks no
  // watch (the caller calls watchLock() first).
  int readInto(Piece& p, bool onceShort) const noexcept;
  // The file's end as its file system says it now (on a share, asked of the server), or -1
  // with errno; not remembered (sawSize). Throws nothing.
  off_t endNow() const noexcept;
  // Where data next lies at or after `offset` (SEEK_DATA): a hole a sparse file holds reads as
  // zeros and may be passed over. `offset` itself where the file system cannot tell; the
  // file's end where nothing but holes follows.
  std::uint64_t dataFrom(std::uint64_t offset) const noexcept;
  // Remembers `size` as the file's, as sizeBytes() does, for the lock held now too.
  std::uint64_t sawSize(std::uint64_t size) const;
  // Throws Error as a read that failed with `error` does.
  [[noreturn]] void readFailed(int error) const;
  // Reads page `number` whole; throws Error if it lies beyond the end of the file.
  std::vector<std::uint8_t> readPage(std::uint32_t number) const;
  void readPage(std::uint32_t number, std::span<std::uint8_t> out) const;

  // REQUIRES: !readOnly(), page.size() == pageSize(). Throws Error on failure
  // (a full disk reads "Not enough space on temporary disk." style, plain).
  void writePage(std::uint32_t number, std::span<const std::uint8_t> page);
  void sync();  // fsync; throws Error on failure
  // Sets the file's length (the pages past `size` go). REQUIRES: !readOnly().
  void truncate(std::uint64_t size);

  // Throws Error, in plain words, when the write lock this file holds may have been lost
  // (its machine was away, or its connection made anew); does nothing without a lock or on
  // a disk of this machine. Every page read, write and flush asks it, and so must every
  // other change made under the lock (the journal).
  void watchLock() const;
  // After the last call made under the lock: false when the lock may have been lost while
  // any call was under way (LockWatch::heldThrough), and from then on watchLock() throws and
  // the next lock opens the file afresh. True without a lock or on a disk of this machine.
  bool lockHeldThrough() const;

  // The kind of file system the file lies on.
  FileSystem fileSystem() const { return fileSystem_; }

  // Exclusive byte-range lock on a range beyond the end of any real file, used to
  // serialise writers among processes. Waits up to `timeout`, and in a shared folder at
  // least 30 s (so that the server can free the lock of a machine that died); throws Error
  // ("Could not update; currently locked by another user.") when it cannot be had.
  // Released by ~ExclusiveLock. While it is held, every read, write and flush of the file
  // first makes sure the lock may still be trusted (LockWatch) and throws Error,
  // touching nothing, once it may have been lost; the next ExclusiveLock then opens the file
  // afresh.
  class ExclusiveLock {
   public:
    ExclusiveLock(PageFile& file, std::chrono::milliseconds timeout);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    // Whether another holder made this lock wait: what was looked at before it may have
    // changed meanwhile.
    bool waited() const { return waited_; }

   private:
    PageFile& file_;
    bool waited_ = false;
  };

  // The same range locked shared, for reading: readers hold it side by side, and it keeps
  // out writers, as ExclusiveLock keeps out readers. Waits, watches and throws as
  // ExclusiveLock does. A file opened read-only can take it too, except over SMB, where it
  // is taken whole (see the constructor).
  class SharedLock {
   public:
    SharedLock(PageFile& file, std::chrono::milliseconds timeout);
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

   private:
    PageFile& file_;
  };

 private:
  friend class RangeLock;  // reopens the file, and locks its descriptor
  void reopen();
  std::uint64_t askSize() const;  // of the file system, every time
  // Throws Error for a call that failed with errno: `what` and the system's words, or, on
  // a share under the lock, that the lock may have been lost.
  [[noreturn]] void failed(const char* what) const;

  std::string path_;
  std::string linkedFrom_;         // the name opened, where a link stood there
  std::vector<uid_t> linkOwners_;  // of the links followed
  struct stat opened_ {};          // the file's status at its opening
  int fd_ = -1;
  bool readOnly_ = false;
  FileSystem fileSystem_ = FileSystem::Local;
  bool directIo_ = false;
  mutable RangeLock range_{*this};
  std::size_t pageSize_ = 0;
  mutable std::atomic<std::uint64_t> knownSize_{0};  // file size at the last look
  mutable bool sizeSeenUnderLock_ = false;           // knownSize_ was asked under the lock held now
};

}  // namespace mdb
