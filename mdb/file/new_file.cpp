// Making a file whole before it takes its name (new_file.h).
#include "mdb/file/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/words.h"

namespace mdb {

namespace {

// Asks once without waiting; on failure errno tells the caller whether another holds the byte. The
// lock belongs to the open file description, so it lasts until the returned handle is closed.
bool lockMaking(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMakingLockByte;
  fl.l_len = 1;
  return retried([&] { return vfs().lock(fd, F_OFD_SETLK, &fl); }) == 0;
}

// Device and inode together identify a file. A lock on a file whose name was unlinked or reused
// would guard nothing, so the descriptor must still match the path.
bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return retried([&] { return vfs().fstat(fd, &a); }) == 0 &&
         retried([&] { return vfs().stat(path.c_str(), &b); }) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Opens "<name>.new" for a new file of our own, with the making lock held.
FileHandle claimScratch(const std::string& tmp, const std::string& target) {
  auto cannot = [&](int e) {
    return Error(ErrorKind::Io,
                 words(tr_("Could not create '%s'; %s."), target.c_str(), std::strerror(e)));
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileHandle f(retried(
        [&] { return vfs().open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
    if (f) {
      if (lockMaking(f.get()) && sameFile(f.get(), tmp)) return f;
      continue;  // cleared by another maker between the two calls: start again
    }
    if (errno != EEXIST) throw cannot(errno);
    // Opened without following a link or waiting: a link, a pipe or a device planted at the
    // name is no maker's, and stays as it is.
    FileHandle old(openFile(tmp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!old) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP || notAFile(errno))
        throw Error(ErrorKind::Refused,
                    words(tr_("Could not create '%s': '%s' stands in the way and is not a file "
                              "this program made; remove it, then try again."),
                          target.c_str(), tmp.c_str()));
      throw cannot(errno);
    }
    if (!lockMaking(old.get())) {
      if (errno == EAGAIN || errno == EACCES)
        throw Error(ErrorKind::Locked,
                    words(tr_("The file '%s' is being made by another program."), target.c_str()));
      throw cannot(errno);
    }
    // Left by a maker that was cut off: nothing of it was ever a database under its name.
    const std::string journal = tmp + "-journal";
    if ((retried([&] { return vfs().unlink(journal.c_str()); }) != 0 && errno != ENOENT) ||
        (retried([&] { return vfs().unlink(tmp.c_str()); }) != 0 && errno != ENOENT))
      throw cannot(errno);
  }
  throw Error(ErrorKind::Locked,
              words(tr_("The file '%s' is being made by another program."), target.c_str()));
}

}  // namespace

void NewFile::refuseExisting(const std::string& path) {
  struct stat st {};
  if (retried([&] { return vfs().stat(path.c_str(), &st); }) == 0)
    throw Error(ErrorKind::Exists, words(tr_("The file '%s' already exists."), path.c_str()));
}

NewFile::NewFile(const std::string& path) : path_(path) {
  std::error_code ec;
  target_ = std::filesystem::absolute(path, ec).string();
  if (ec) throw Error(words(tr_("Could not use '%s'."), path.c_str()));
  scratch_ = target_ + ".new";
  fd_ = claimScratch(scratch_, target_);
}

NewFile::~NewFile() {
  // After publishing, the scratch name may already belong to another maker and must be left alone.
  // Otherwise both names go while fd_, destroyed after this body, still holds the making lock.
  if (published_) return;
  vfs().unlink((scratch_ + "-journal").c_str());
  vfs().unlink(scratch_.c_str());
}

void NewFile::write(const std::vector<std::vector<std::uint8_t>>& pages) {
  off_t at = 0;
  for (const auto& p : pages) {
    if (const int e = pwriteAll(fd_.get(), p.data(), p.size(), at)) {
      if (e == ENOSPC || e == EDQUOT)
        throw Error(ErrorKind::DiskFull,
                    words(tr_("Could not create '%s': the disk is full."), target_.c_str()));
      throw Error(ErrorKind::Io,
                  words(tr_("Could not write '%s'; %s."), target_.c_str(), plainWords(e).c_str()));
    }
    at += static_cast<off_t>(p.size());
  }
}

void NewFile::publish() {
  // The name last: until here no program can take the file for a database.
  if (retried([&] { return vfs().link(scratch_.c_str(), target_.c_str()); }) != 0) {
    const int e = errno;
    if (e == EEXIST)
      throw Error(ErrorKind::Exists, words(tr_("The file '%s' already exists."), path_.c_str()));
    throw Error(ErrorKind::Io,
                words(tr_("Could not create '%s'; %s."), target_.c_str(), std::strerror(e)));
  }
  published_ = true;
  retried([&] { return vfs().unlink(scratch_.c_str()); });
  const std::string folder = std::filesystem::path(target_).parent_path().string();
  FileHandle dir(vfs().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir) vfs().fsync(dir.get());
}

}  // namespace mdb
