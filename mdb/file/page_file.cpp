#include "mdb/file/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mdb/error.h"
#include "mdb/file/call_count.h"
#include "mdb/file/lock_watch.h"
#include "mdb/file/vfs.h"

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

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

bool onLocalFileSystem(int fd) {
  return fileSystemOf(fd) == FileSystem::Local;
}

bool onSmbShare(int fd) {
  return fileSystemOf(fd) == FileSystem::Smb;
}

PageFile::PageFile(const std::string& path) : path_(absolutePath(path)) {
  struct stat st {};
  if (retried([&] { return vfs().stat(path_.c_str(), &st); }) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw Error(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                  "Could not find file '" + path_ + "'.");
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                "Could not use '" + path_ + "'" + becauseOf(errno));
  }
  if (!S_ISREG(st.st_mode))
    throw Error(ErrorKind::Refused, "Could not use '" + path_ + "'; it is not a file.");
  // Opened for direct I/O first, as a share is read (reopen()): that spares a share a second
  // open and a close, each a request to the server. A file system that takes no direct I/O
  // refuses it with EINVAL.
  auto open = [&](int flags) {
    int fd = retried([&] { return vfs().open(path_.c_str(), flags | O_CLOEXEC | O_DIRECT, 0); });
    if (fd < 0 && errno == EINVAL)
      fd = retried([&] { return vfs().open(path_.c_str(), flags | O_CLOEXEC, 0); });
    else if (fd >= 0)
      directIo_ = true;
    return fd;
  };
  fd_ = open(O_RDWR);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd_ = open(O_RDONLY);
    readOnly_ = true;
  }
  if (fd_ < 0) {
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                "Could not use '" + path_ + "'" + becauseOf(errno));
  }
  fileSystem_ = fileSystemOf(fd_);
  if (fileSystem_ == FileSystem::Smb) reconnects_ = smbReconnects();
  if (directIo_ != knownShare(fileSystem_)) reopen();
}

void PageFile::reopen() {
  // A lock lost with the server stays lost for its descriptor (NFS fences it): start afresh.
  // On a share the file is opened for direct I/O. An SMB client that holds a lease on the
  // file serves reads from its own cache, and its server does not take the lease back when
  // a program on the server's own disk writes the file. An NFS client keeps written pages to
  // send later: a machine frozen with some sends them when it goes on, after the server may
  // have given its lock to another. Opened for direct I/O, every read and write goes to the
  // server within its call. Elsewhere the system's cache serves reads, and direct I/O would
  // demand aligned buffers.
  const int mode = (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  const bool share = knownShare(fileSystem_);
  int fresh = share ? retried([&] { return vfs().open(path_.c_str(), mode | O_DIRECT, 0); }) : -1;
  const bool direct = fresh >= 0;
  if (!direct) fresh = retried([&] { return vfs().open(path_.c_str(), mode, 0); });
  if (fresh < 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                "Could not use '" + path_ + "'" + becauseOf(errno));
  vfs().close(fd_);
  fd_ = fresh;
  directIo_ = direct;
}

void PageFile::watchLock() const {
  if (watch_) watch_->use(LockWatch::Clock::now());
}

bool PageFile::lockHeldThrough() const {
  return !watch_ || watch_->heldThrough(LockWatch::Clock::now());
}

void PageFile::failed(const char* what) const {
  const int error = errno;
  // On a share, a call that fails under the lock most likely failed because the lock went
  // with the connection (NFS fences a lost lock's reads and writes with EIO; a session made
  // anew forgets the descriptor): said as such, and the next lock starts afresh.
  if (watch_ && fileSystem_ != FileSystem::Local && error != ENOSPC && error != EDQUOT) {
    watch_->markLost();
    watchLock();
  }
  const bool lost = (watch_ && watch_->lost()) || serverWentAway(error);
  throw Error(lost                                 ? ErrorKind::ConnectionLost
              : error == ENOSPC || error == EDQUOT ? ErrorKind::DiskFull
                                                   : ErrorKind::Io,
              std::string(what) + becauseOf(error));
}

PageFile::~PageFile() {
  if (fd_ >= 0) vfs().close(fd_);
}

std::uint64_t PageFile::sizeBytes() const {
  // Under the lock no other writer of the bank can change its size, so it is asked once
  // per hold: on a share each asking is a request to the server.
  if (watch_ && sizeSeenUnderLock_) return knownSize_.load(std::memory_order_relaxed);
  return sawSize(askSize());
}

std::uint64_t PageFile::sawSize(std::uint64_t size) const {
  knownSize_.store(size, std::memory_order_relaxed);
  if (watch_) sizeSeenUnderLock_ = true;
  return size;
}

std::uint64_t PageFile::askSize() const {
  if (fileSystem_ != FileSystem::Local) {
    // A client's cached size lags another machine's append by up to its attribute cache's
    // time (a second on SMB without a lease): a writer that trusted it would put its new
    // page over theirs. Seeking to the end asks the server.
    const off_t end = vfs().lseek(fd_, 0, SEEK_END);
    if (end < 0) failed("Could not read the file");
    return static_cast<std::uint64_t>(end);
  }
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                "Could not read the file" + becauseOf(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

PageFile::Stamp PageFile::stamp() const {
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                "Could not read the file" + becauseOf(errno));
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          ns(st.st_mtim),
          ns(st.st_ctim),
          onLocalFileSystem(fd_)};
}

std::uint32_t PageFile::pageCount() const {
  if (pageSize_ == 0) return 0;
  return static_cast<std::uint32_t>(sizeBytes() / pageSize_);
}

bool PageFile::hasPage(std::uint32_t number) const {
  if (pageSize_ == 0) return false;
  const std::uint64_t end = (static_cast<std::uint64_t>(number) + 1) * pageSize_;
  return end <= knownSize_.load(std::memory_order_relaxed) || end <= sizeBytes();
}

void PageFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  watchLock();
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        vfs().pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed("Could not read the file");
    }
    if (n == 0)
      throw Error(ErrorKind::Damaged, "The database file is damaged: a page lies beyond its end.");
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t PageFile::readTogether(std::span<Piece> pieces) const {
  watchLock();
  // Reads on into one piece, stopping at its end, at the file's end, or (`onceShort`) at the
  // first read that comes back short; 0, or the errno of a failed read.
  auto readOn = [this](Piece& p, bool onceShort) {
    while (p.got < p.out.size()) {
      const ssize_t n = vfs().pread(fd_, p.out.data() + p.got, p.out.size() - p.got,
                                    static_cast<off_t>(p.offset + p.got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      p.got += static_cast<std::size_t>(n);
      if (onceShort && p.got < p.out.size()) break;
    }
    return 0;
  };
  // A read stops short at the file's end, most likely: asking again there to make sure would
  // be one more request to a share's server. So each piece is read until it comes back
  // short, and read on afterwards only if the size says the file goes further. On a share
  // every piece is read from a thread of its own while this one asks the size; elsewhere
  // one after another, the size as sizeBytes() has it.
  std::vector<int> errors(pieces.size() + 1, 0);
  std::vector<std::thread> threads;
  off_t end = 0;
  for (Piece& p : pieces) p.got = 0;
  if (directIo_) {
    threads.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      try {
        threads.emplace_back([&, i] { errors[i] = readOn(pieces[i], true); });
      } catch (const std::system_error&) {  // no thread to be had: read it here
        errors[i] = readOn(pieces[i], true);
      }
    }
    end = vfs().lseek(fd_, 0, SEEK_END);
    if (end < 0) errors.back() = errno;
    for (std::thread& t : threads) t.join();
  } else {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if ((errors[i] = readOn(pieces[i], true)) != 0) break;
  }
  for (int e : errors)
    if (e != 0) {
      errno = e;
      failed("Could not read the file");
    }
  const std::uint64_t size = directIo_ ? sawSize(static_cast<std::uint64_t>(end)) : sizeBytes();
  for (Piece& p : pieces)
    if (!p.whole() && p.offset + p.got < size)
      if (const int e = readOn(p, false); e != 0) {
        errno = e;
        failed("Could not read the file");
      }
  return size;
}

PageFile::PagesRead PageFile::readPages(std::vector<std::uint32_t> numbers,
                                        std::span<Piece> first) const {
  constexpr std::size_t kLongestRun = 32;  // 128 KB of Jet 4 pages in one request
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::vector<std::uint8_t>> runs;
  std::vector<Piece> pieces(first.begin(), first.end());
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t n = 1;
    while (i + n < numbers.size() && n < kLongestRun && numbers[i + n] == numbers[i] + n) ++n;
    runs.emplace_back(n * pageSize_);
    pieces.push_back({std::uint64_t{numbers[i]} * pageSize_, runs.back()});
    i += n;
  }
  PagesRead out;
  out.size = readTogether(pieces);
  std::copy_n(pieces.begin(), first.size(), first.begin());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Piece& p = pieces[first.size() + r];
    const auto firstPage = static_cast<std::uint32_t>(p.offset / pageSize_);
    for (std::size_t k = 0; (k + 1) * pageSize_ <= p.got; ++k) {
      const auto from = runs[r].begin() + static_cast<std::ptrdiff_t>(k * pageSize_);
      out.pages.emplace(
          firstPage + static_cast<std::uint32_t>(k),
          std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(pageSize_)));
    }
  }
  return out;
}

std::vector<std::uint8_t> PageFile::readPage(std::uint32_t number) const {
  std::vector<std::uint8_t> page(pageSize_);
  readPage(number, page);
  return page;
}

void PageFile::readPage(std::uint32_t number, std::span<std::uint8_t> out) const {
  readAt(static_cast<std::uint64_t>(number) * pageSize_, out.first(pageSize_));
}

void PageFile::writePage(std::uint32_t number, std::span<const std::uint8_t> page) {
  if (readOnly_)
    throw Error(ErrorKind::ReadOnly, "Cannot update. Database or object is read-only.");
  watchLock();
  const off_t offset = static_cast<off_t>(number) * static_cast<off_t>(pageSize_);
  if (const int e = pwriteAll(fd_, page.data(), page.size(), offset)) {
    if (e == ENOSPC || e == EDQUOT || e == EFBIG)
      throw Error(ErrorKind::DiskFull, "Could not write the file: the disk is full.");
    errno = e;
    failed("Could not write the file");
  }
  const auto end = static_cast<std::uint64_t>(offset) + page.size();
  if (end > knownSize_.load(std::memory_order_relaxed))
    knownSize_.store(end, std::memory_order_relaxed);
}

void PageFile::sync() {
  watchLock();
  if (retried([&] { return vfs().fsync(fd_); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error(ErrorKind::DiskFull, "Could not write the file: the disk is full.");
    failed("Could not write the file");
  }
}

void PageFile::truncate(std::uint64_t size) {
  if (readOnly_)
    throw Error(ErrorKind::ReadOnly, "Cannot update. Database or object is read-only.");
  watchLock();
  if (retried([&] { return vfs().ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error(ErrorKind::DiskFull, "Could not write the file: the disk is full.");
    failed("Could not write the file");
  }
  knownSize_.store(size, std::memory_order_relaxed);
}

bool PageFile::lockRange(short type, std::chrono::milliseconds timeout,
                         LockWatch::Purpose purpose) {
  // An SMB client that made its session anew sends the server the locks it believes its
  // descriptors hold, and has been seen to send one its program had given up, which then
  // kept every other PC out. Closing the descriptor frees whatever the server holds for it.
  bool reconnected = false;
  if (fileSystem_ == FileSystem::Smb) {
    const long now = smbReconnects();
    reconnected = now >= 0 && reconnects_ >= 0 && now != reconnects_;
    reconnects_ = now;
  }
  if (lockLost_ || reconnected) {
    reopen();
    lockLost_ = false;
  }
  const bool share = fileSystem_ != FileSystem::Local;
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
    if (fileSystem_ != FileSystem::Smb) return vfs().lock(fd_, F_OFD_SETLK, &fl) == 0;
    std::unique_lock<std::mutex> counted(smbRange);
    if (vfs().lock(fd_, F_OFD_SETLK, &fl) != 0) {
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
    if (!held && !share) throw Error(ErrorKind::Io, "Could not lock the file" + becauseOf(errno));
    const auto now = std::chrono::steady_clock::now();
    unreachable = !held;
    // The server forgot this descriptor (it was restarted, the session was made anew), or
    // over SMB may keep the range for it after its client let it go: the file is opened
    // afresh (every time, or every kSmbReopenAfter) and the lock asked for again until the
    // deadline.
    const bool kept = held && fileSystem_ == FileSystem::Smb && now >= reopenAt;
    if ((!held || kept) && now < deadline) {
      if (kept) {
        reopenAt = now + kSmbReopenAfter;
        letGoKeptRange();
      }
      try {
        reopen();
      } catch (const Error&) {  // the server is not back yet: the handle it had is kept
      }
    }
    if (now >= deadline)
      throw Error(unreachable ? ErrorKind::ConnectionLost : ErrorKind::Locked,
                  unreachable ? "Could not update; the file server does not answer. Try again."
                              : "Could not update; currently locked by another user.");
    auto sleep = pause / 2 + std::chrono::milliseconds(jitter() % (pause.count() / 2 + 1));
    sleep = std::min<std::chrono::milliseconds>(
        sleep, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                   std::chrono::milliseconds(1));
    std::this_thread::sleep_for(sleep);
    pause = std::min(pause * 2, kLongestPause);
  }
  watch_.emplace(fileSystem_, LockWatch::Clock::now(), smbReconnects, purpose);
  sizeSeenUnderLock_ = false;
  writeLocked_ = type == F_WRLCK;
  if (writeLocked_) calls::writeLockTaken();
  return waited;
}

void PageFile::unlockRange() {
  if (watch_ && watch_->lost()) lockLost_ = true;
  watch_.reset();
  sizeSeenUnderLock_ = false;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockByte;
  fl.l_len = kWriteLockLength;
  if (retried([&] { return vfs().lock(fd_, F_OFD_SETLK, &fl); }) != 0) {
    // A server that refused the unlock, or did not answer it, would keep the range from
    // every other PC for as long as this handle lives: closing it frees every lock the
    // server holds for it. Where the file cannot be opened again now, the next lock does it.
    try {
      reopen();
    } catch (const Error&) {
      lockLost_ = true;
    }
  }
  if (std::exchange(writeLocked_, false)) calls::writeLockReleased();
  if (std::exchange(smbHeld_, false)) smbHolds.fetch_sub(1);
}

void PageFile::letGoKeptRange() {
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
  (void)retried([&] { return vfs().lock(fd_, F_SETLK, &fl); });
  errno = error;
}

PageFile::ExclusiveLock::ExclusiveLock(PageFile& file, std::chrono::milliseconds timeout)
    : file_(file) {
  if (file.readOnly_)
    throw Error(ErrorKind::ReadOnly, "Cannot update. Database or object is read-only.");
  waited_ = file.lockRange(F_WRLCK, timeout, LockWatch::Purpose::Saving);
}

PageFile::ExclusiveLock::~ExclusiveLock() {
  file_.unlockRange();
}

PageFile::SharedLock::SharedLock(PageFile& file, std::chrono::milliseconds timeout) : file_(file) {
  // Over SMB, when the readers of two PCs had let their shared locks go, Samba was seen to
  // refuse every writer the range for two minutes more (3 lessons in 14 of the classroom
  // rig), and with 255 PCs to stop answering for minutes, after which a save reported was
  // missing: there readers take the lock whole, one at a time.
  file.lockRange(file.fileSystem_ == FileSystem::Smb ? F_WRLCK : F_RDLCK, timeout,
                 LockWatch::Purpose::Reading);
}

PageFile::SharedLock::~SharedLock() {
  file_.unlockRange();
}

}  // namespace mdb
