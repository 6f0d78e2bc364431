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
#include <utility>
#include <vector>

#include "mdb/error.h"
#include "mdb/file/lock_watch.h"
#include "mdb/file/owners.h"
#include "mdb/file/vfs.h"
#include "mdb/words.h"

namespace mdb {
namespace {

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

namespace {

// Where a link at `path` leads, relative to the link's folder, or `path` itself.
std::string linkTarget(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
  if (ec) return path;
  return (std::filesystem::path(path).parent_path() / to).lexically_normal().string();
}

}  // namespace

PageFile::PageFile(const std::string& path) : path_(absolutePath(path)) {
  // A link at the bank's name (a school's link to this year's bank) is followed, and the
  // bank is worked on beside the file it leads to: its journal and lock files are that
  // file's, where whoever could plant them could have written the file itself. A link
  // stays in the chain only as far as kMostLinks; the file itself is opened without
  // following one, and without waiting, so that a pipe or a device is refused at once.
  constexpr int kMostLinks = 8;
  // Opened for direct I/O first, as a share is read (reopen()): that spares a share a second
  // open and a close, each a request to the server. A file system that takes no direct I/O
  // refuses it with EINVAL.
  auto open = [&](int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    int fd = openFile(path_.c_str(), flags | O_DIRECT, 0, &opened_);
    if (fd < 0 && errno == EINVAL)
      fd = openFile(path_.c_str(), flags, 0, &opened_);
    else if (fd >= 0)
      directIo_ = true;
    return fd;
  };
  for (int links = 0;; ++links) {
    fd_ = open(O_RDWR);
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd_ = open(O_RDONLY);
      readOnly_ = true;
    }
    if (fd_ >= 0 || errno != ELOOP || links == kMostLinks) break;
    struct stat link {};
    if (::lstat(path_.c_str(), &link) != 0) break;
    const std::string to = linkTarget(path_);
    linkOwners_.push_back(link.st_uid);
    if (linkedFrom_.empty()) linkedFrom_ = path_;
    path_ = to;
    readOnly_ = false;
  }
  if (fd_ < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR)
      throw Error(e == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                  words(tr_("Could not find file '%s'."), path_.c_str()));
    if (e == ENXIO || e == EISDIR || e == ELOOP)
      throw Error(ErrorKind::Refused,
                  words(tr_("Could not use '%s'; it is not a file."), path_.c_str()));
    throw Error(serverWentAway(e) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                words(tr_("Could not use '%s'"), path_.c_str()) + becauseOf(e));
  }
  fileSystem_ = fileSystemOf(fd_);
  range_.opened();
  if (directIo_ != knownShare(fileSystem_)) reopen();
}

std::optional<std::string> PageFile::linkRefusal() const {
  if (linkOwners_.empty()) return std::nullopt;
  struct stat st = status();
  for (uid_t owner : linkOwners_) {
    if (owner == 0 || owner == st.st_uid || owner == ::geteuid()) continue;
    return words(tr_("'%s' is a link to '%s' made by %s, who does not own that file, so this "
                     "program does not write through it. Open '%s' by its own name, or ask a "
                     "teacher to remove the link."),
                 linkedFrom_.c_str(), path_.c_str(), userName(owner).c_str(), path_.c_str());
  }
  return std::nullopt;
}

struct stat PageFile::status() const {
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                tr_("Could not read the file") + becauseOf(errno));
  return st;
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
  int fresh = share ? openFile(path_.c_str(), mode | O_NOFOLLOW | O_DIRECT) : -1;
  const bool direct = fresh >= 0;
  if (!direct) fresh = openFile(path_.c_str(), mode | O_NOFOLLOW);
  if (fresh < 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                words(tr_("Could not use '%s'"), path_.c_str()) + becauseOf(errno));
  vfs().close(fd_);
  fd_ = fresh;
  directIo_ = direct;
}

void PageFile::watchLock() const {
  range_.watch();
}

bool PageFile::lockHeldThrough() const {
  return range_.heldThrough();
}

void PageFile::failed(const char* what) const {
  const int error = errno;
  // On a share, a call that fails under the lock most likely failed because the lock went
  // with the connection (NFS fences a lost lock's reads and writes with EIO; a session made
  // anew forgets the descriptor): said as such, and the next lock starts afresh.
  if (fileSystem_ != FileSystem::Local && error != ENOSPC && error != EDQUOT)
    range_.failedUnderLock();
  const bool lost = range_.lost() || serverWentAway(error);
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
  if (range_.held() && sizeSeenUnderLock_) return knownSize_.load(std::memory_order_relaxed);
  return sawSize(askSize());
}

std::uint64_t PageFile::sawSize(std::uint64_t size) const {
  knownSize_.store(size, std::memory_order_relaxed);
  if (range_.held()) sizeSeenUnderLock_ = true;
  return size;
}

std::uint64_t PageFile::askSize() const {
  if (fileSystem_ != FileSystem::Local) {
    // A client's cached size lags another machine's append by up to its attribute cache's
    // time (a second on SMB without a lease): a writer that trusted it would put its new
    // page over theirs. Seeking to the end asks the server.
    const off_t end = vfs().lseek(fd_, 0, SEEK_END);
    if (end < 0) failed(tr_("Could not read the file"));
    return static_cast<std::uint64_t>(end);
  }
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                tr_("Could not read the file") + becauseOf(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

PageFile::Stamp PageFile::stamp() const {
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(serverWentAway(errno) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                tr_("Could not read the file") + becauseOf(errno));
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
      failed(tr_("Could not read the file"));
    }
    if (n == 0)
      throw Error(ErrorKind::Damaged,
                  tr_("The database file is damaged: a page lies beyond its end."));
    done += static_cast<std::size_t>(n);
  }
}

int PageFile::readInto(Piece& p, bool onceShort) const noexcept {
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
}

off_t PageFile::endNow() const noexcept {
  return vfs().lseek(fd_, 0, SEEK_END);
}

std::uint64_t PageFile::dataFrom(std::uint64_t offset) const noexcept {
  const off_t at = vfs().lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) return static_cast<std::uint64_t>(at);
  if (errno == ENXIO)
    return knownSize_.load(std::memory_order_relaxed) > offset
               ? knownSize_.load(std::memory_order_relaxed)
               : offset;
  return offset;
}

void PageFile::readFailed(int error) const {
  errno = error;
  failed(tr_("Could not read the file"));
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
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  watchLock();
  const off_t offset = static_cast<off_t>(number) * static_cast<off_t>(pageSize_);
  if (const int e = pwriteAll(fd_, page.data(), page.size(), offset)) {
    if (e == ENOSPC || e == EDQUOT)
      throw Error(ErrorKind::DiskFull, tr_("Could not write the file: the disk is full."));
    errno = e;
    failed(tr_("Could not write the file"));
  }
  const auto end = static_cast<std::uint64_t>(offset) + page.size();
  if (end > knownSize_.load(std::memory_order_relaxed))
    knownSize_.store(end, std::memory_order_relaxed);
}

void PageFile::sync() {
  watchLock();
  if (retried([&] { return vfs().fsync(fd_); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error(ErrorKind::DiskFull, tr_("Could not write the file: the disk is full."));
    failed(tr_("Could not write the file"));
  }
}

void PageFile::truncate(std::uint64_t size) {
  if (readOnly_)
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  watchLock();
  if (retried([&] { return vfs().ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error(ErrorKind::DiskFull, tr_("Could not write the file: the disk is full."));
    failed(tr_("Could not write the file"));
  }
  knownSize_.store(size, std::memory_order_relaxed);
}

PageFile::ExclusiveLock::ExclusiveLock(PageFile& file, std::chrono::milliseconds timeout)
    : file_(file) {
  if (file.readOnly_)
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  waited_ = file.range_.lock(F_WRLCK, timeout, LockWatch::Purpose::Saving);
  file.sizeSeenUnderLock_ = false;
}

PageFile::ExclusiveLock::~ExclusiveLock() {
  file_.range_.unlock();
  file_.sizeSeenUnderLock_ = false;
}

PageFile::SharedLock::SharedLock(PageFile& file, std::chrono::milliseconds timeout) : file_(file) {
  // Over SMB, when the readers of two PCs had let their shared locks go, Samba was seen to
  // refuse every writer the range for two minutes more (3 lessons in 14 of the classroom
  // rig), and with 255 PCs to stop answering for minutes, after which a save reported was
  // missing: there readers take the lock whole, one at a time.
  file.range_.lock(file.fileSystem_ == FileSystem::Smb ? F_WRLCK : F_RDLCK, timeout,
                   LockWatch::Purpose::Reading);
  file.sizeSeenUnderLock_ = false;
}

PageFile::SharedLock::~SharedLock() {
  file_.range_.unlock();
  file_.sizeSeenUnderLock_ = false;
}

}  // namespace mdb
