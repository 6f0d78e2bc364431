#include "tools/examdb/io/output_file.h"
#include "mdb/words.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

namespace examdb {
namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
  throw std::runtime_error(
      mdb::words(tr_("Could not write '%s'; %s."), path.c_str(), std::strerror(error)));
}

// What stands at the output's name, when it is not a file to replace.
const char* notAFile(mode_t mode) {
  if (S_ISDIR(mode)) return tr_("a folder");
  if (S_ISFIFO(mode)) return tr_("a named pipe (FIFO)");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return tr_("a device");
  if (S_ISSOCK(mode)) return tr_("a socket");
  return nullptr;
}

std::string ownerName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& bank) : path_(path) {
  struct stat at {};
  if (::lstat(path.c_str(), &at) == 0) {
    if (const char* kind = notAFile(at.st_mode))
      // TRANSLATORS: the second %s is "a folder", "a named pipe (FIFO)", "a device" or "a socket".
      throw std::runtime_error(mdb::words(tr_("'%s' is %s, not a file; --output must name a file "
                                              "to write (it is made, or replaced, once the export "
                                              "is complete)."),
                                          path.c_str(), kind));
    struct stat target {
    }, db{};
    if (::stat(path.c_str(), &target) == 0 && ::stat(bank.c_str(), &db) == 0 &&
        target.st_dev == db.st_dev && target.st_ino == db.st_ino)
      throw std::runtime_error(mdb::words(
          tr_("'%s' is the bank itself; --output must name another file."), path.c_str()));
  } else if (errno != ENOENT) {
    cannotWrite(path, errno);
  }
  // The new file beside the target, in its folder, so that the rename is one step on one
  // disk: unnamed while it is written (nothing is left behind by an export cut off, Ctrl+C
  // included), where the file system allows; else under a new name. Its mode is what the
  // user's umask leaves of 0666, as for any file a program makes.
  const std::size_t slash = path.rfind('/');
  prefix_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const int unnamed =
      ::open(prefix_.empty() ? "." : prefix_.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    stream_ = ::fdopen(unnamed, "wb");
    if (!stream_) {
      const int error = errno;
      ::close(unnamed);
      cannotWrite(path, error);
    }
    return;
  }
  for (int tries = 0; tries < 100 && !stream_; ++tries) {
    std::string name = newName();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      cannotWrite(path, errno);
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      cannotWrite(path, error);
    }
    temporary_ = std::move(name);
  }
  if (!stream_) cannotWrite(path, EEXIST);
}

std::string OutputFile::newName() const {
  static std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
  return prefix_ + "." + path_.substr(prefix_.size()) + suffix + ".new";
}

std::FILE* unnamedTemporaryFile() {
  const char* tmp = std::getenv("TMPDIR");
  for (const char* dir : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
    const int fd = ::open(dir, O_RDWR | O_TMPFILE | O_CLOEXEC | O_EXCL, 0600);
    if (fd < 0) continue;
    if (std::FILE* f = ::fdopen(fd, "w+b")) return f;
    ::close(fd);
  }
  return std::tmpfile();  // a file system without O_TMPFILE
}

OutputFile OutputFile::forStandardOutput() {
  OutputFile out;
  out.path_ = tr_("standard output");
  out.toStdout_ = true;
  out.stream_ = unnamedTemporaryFile();
  if (!out.stream_)
    throw std::runtime_error(mdb::words(
        tr_("Could not make a temporary file for the workbook; %s."), std::strerror(errno)));
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      prefix_(std::move(other.prefix_)),
      temporary_(std::exchange(other.temporary_, {})),
      stream_(std::exchange(other.stream_, nullptr)),
      toStdout_(other.toStdout_) {}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() noexcept {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::string OutputFile::openingName() const {
  return "/proc/self/fd/" + std::to_string(::fileno(stream_));
}

void OutputFile::commit() {
  std::FILE* f = stream_;
  const int fd = ::fileno(f);
  if (std::fflush(f) != 0) cannotWrite(path_, errno);
  if (toStdout_) {
    // The workbook as written (a writer that opened it by name wrote past this stream).
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) cannotWrite(path_, errno);
      if (n == 0) break;
      at += n;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) cannotWrite(path_, errno);
        done += w;
      }
    }
    discard();
    return;
  }
  if (::fsync(fd) != 0) cannotWrite(path_, errno);
  // An unnamed file takes a new name now, for the rename.
  for (int tries = 0; tries < 100 && temporary_.empty(); ++tries) {
    std::string name = newName();
    if (::linkat(AT_FDCWD, openingName().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      temporary_ = std::move(name);
    else if (errno != EEXIST)
      cannotWrite(path_, errno);
  }
  if (temporary_.empty()) cannotWrite(path_, EEXIST);
  // The new name must still be this file: in a folder others write, it could have been
  // replaced meanwhile, and what the rename would put in place would be theirs.
  struct stat ours {
  }, named{};
  if (::fstat(fd, &ours) != 0 || ::lstat(temporary_.c_str(), &named) != 0 ||
      ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
    temporary_.clear();  // not ours to remove
    throw std::runtime_error(mdb::words(tr_("Could not write '%s': another program changed the "
                                            "file being written beside it; '%s' is as it was."),
                                        path_.c_str(), path_.c_str()));
  }
  stream_ = nullptr;
  if (std::fclose(f) != 0) cannotWrite(path_, errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    struct stat at {};
    if ((error == EPERM || error == EACCES) && ::lstat(path_.c_str(), &at) == 0 &&
        at.st_uid != ::geteuid())
      throw std::runtime_error(
          mdb::words(tr_("Could not replace '%s': it belongs to %s, and the folder lets only a "
                         "file's owner replace it. Choose another name for --output, or ask %s to "
                         "remove it."),
                     path_.c_str(), ownerName(at.st_uid).c_str(), ownerName(at.st_uid).c_str()));
    cannotWrite(path_, error);
  }
  temporary_.clear();
  // The new name on the disk too.
  const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace examdb
