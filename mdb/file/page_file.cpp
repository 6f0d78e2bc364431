#include "mdb/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "mdb/error.h"
#include "mdb/file/vfs.h"

namespace mdb {
namespace {

// Lock range far past any real page, so readers that lock pages (none do today) are not
// disturbed, and the same bytes are used by every writer of the file.
constexpr off_t kWriteLockOffset = 0x7FFFFF00;
constexpr off_t kWriteLockLength = 1;

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

bool onLocalFileSystem(int fd) {
  // ext2/3/4, XFS, Btrfs, F2FS, tmpfs, and overlayfs (containers) over one of them.
  constexpr std::uint64_t kLocal[] = {0xEF53,     0x58465342, 0x9123683E,
                                      0xF2F52010, 0x01021994, 0x794C7630};
  struct statfs fs {};
  if (retried([&] { return vfs().fstatfs(fd, &fs); }) != 0) return false;
  return std::find(std::begin(kLocal), std::end(kLocal), static_cast<std::uint64_t>(fs.f_type)) !=
         std::end(kLocal);
}

bool onSmbShare(int fd) {
  constexpr std::uint64_t kSmb2 = 0xFE534D42, kSmb1 = 0xFF534D42;
  struct statfs fs {};
  if (retried([&] { return vfs().fstatfs(fd, &fs); }) != 0) return false;
  const auto type = static_cast<std::uint64_t>(fs.f_type);
  return type == kSmb2 || type == kSmb1;
}

PageFile::PageFile(const std::string& path) : path_(absolutePath(path)) {
  struct stat st {};
  if (retried([&] { return vfs().stat(path_.c_str(), &st); }) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw Error("Could not find file '" + path_ + "'.");
    throw Error("Could not use '" + path_ + "'; " + std::strerror(errno) + ".");
  }
  if (!S_ISREG(st.st_mode)) throw Error("Could not use '" + path_ + "'; it is not a file.");
  auto open = [&](int flags) {
    return retried([&] { return vfs().open(path_.c_str(), flags | O_CLOEXEC, 0); });
  };
  fd_ = open(O_RDWR);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd_ = open(O_RDONLY);
    readOnly_ = true;
  }
  if (fd_ < 0) {
    throw Error("Could not use '" + path_ + "'; " + std::strerror(errno) + ".");
  }
  // An SMB client that holds a lease on the file serves reads from its own cache, and its
  // server does not take the lease back when a program on the server's own disk writes
  // the file. Opened for direct I/O, every read and write goes to the server.
  if (onSmbShare(fd_)) {
    const int direct = open((readOnly_ ? O_RDONLY : O_RDWR) | O_DIRECT);
    if (direct >= 0) {
      vfs().close(fd_);
      fd_ = direct;
      directIo_ = true;
    }
  }
}

PageFile::~PageFile() {
  if (fd_ >= 0) vfs().close(fd_);
}

std::uint64_t PageFile::sizeBytes() const {
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(std::string("Could not read the file; ") + std::strerror(errno) + ".");
  knownSize_.store(static_cast<std::uint64_t>(st.st_size), std::memory_order_relaxed);
  return static_cast<std::uint64_t>(st.st_size);
}

PageFile::Stamp PageFile::stamp() const {
  struct stat st {};
  if (retried([&] { return vfs().fstat(fd_, &st); }) != 0)
    throw Error(std::string("Could not read the file; ") + std::strerror(errno) + ".");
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
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        vfs().pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Could not read the file; ") + std::strerror(errno) + ".");
    }
    if (n == 0) throw Error("The database file is damaged: a page lies beyond its end.");
    done += static_cast<std::size_t>(n);
  }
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
  if (readOnly_) throw Error("Cannot update. Database or object is read-only.");
  std::uint64_t offset = static_cast<std::uint64_t>(number) * pageSize_;
  std::size_t done = 0;
  while (done < page.size()) {
    ssize_t n = vfs().pwrite(fd_, page.data() + done, page.size() - done,
                             static_cast<off_t>(offset + done));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        throw Error("Could not write the file: the disk is full.");
      throw Error(std::string("Could not write the file; ") + std::strerror(errno) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
}

void PageFile::sync() {
  if (retried([&] { return vfs().fsync(fd_); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error("Could not write the file: the disk is full.");
    throw Error(std::string("Could not write the file; ") + std::strerror(errno) + ".");
  }
}

void PageFile::truncate(std::uint64_t size) {
  if (readOnly_) throw Error("Cannot update. Database or object is read-only.");
  if (retried([&] { return vfs().ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
    if (errno == ENOSPC || errno == EDQUOT)
      throw Error("Could not write the file: the disk is full.");
    throw Error(std::string("Could not write the file; ") + std::strerror(errno) + ".");
  }
  knownSize_.store(size, std::memory_order_relaxed);
}

PageFile::WriteLock::WriteLock(PageFile& file, std::chrono::milliseconds timeout) : file_(file) {
  if (file.readOnly_) throw Error("Cannot update. Database or object is read-only.");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockOffset;
  fl.l_len = kWriteLockLength;
  // Open file description locks: per descriptor, so two Databases in one process exclude
  // each other too, and they are never dropped by closing another descriptor.
  for (;;) {
    if (vfs().lock(file.fd_, F_OFD_SETLK, &fl) == 0) return;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR)
      throw Error(std::string("Could not lock the file; ") + std::strerror(errno) + ".");
    if (std::chrono::steady_clock::now() >= deadline)
      throw Error("Could not update; currently locked by another user on this machine.");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

PageFile::WriteLock::~WriteLock() {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriteLockOffset;
  fl.l_len = kWriteLockLength;
  vfs().lock(file_.fd_, F_OFD_SETLK, &fl);
}

}  // namespace mdb
