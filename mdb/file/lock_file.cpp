#include "mdb/file/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mdb/error.h"
#include "mdb/file/lock_watch.h"
#include "mdb/file/vfs.h"
#include "mdb/words.h"

namespace mdb {
namespace {

constexpr std::size_t kNameBytes = kLockEntryBytes / 2;

// In plain words, as the bank's own calls: over NFS the lock file's open fails with EIO once
// the server forgot this client (its lease ran out while the server was silent).
Error failure(const char* doing, const std::string& path, int error) {
  return Error(serverWentAway(error) ? ErrorKind::ConnectionLost : ErrorKind::Io,
               words(doing, path.c_str()) + becauseOf(error));
}

// Whether another program holds a lock over [start, start + length) (length 0: to the
// end of every offset). The test asks for a write lock, so read locks count too.
bool testedLocked(int fd, off_t start, off_t length, const std::string& path) {
  for (int command : {F_OFD_GETLK, F_GETLK}) {
    struct flock probe {};
    const int rc = retried([&] {
      probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = start;
      probe.l_len = length;
      return vfs().lock(fd, command, &probe);
    });
    if (rc == 0) return probe.l_type != F_UNLCK;
    // A kernel or file system without open file description locks: the classic test
    // answers the same for every other process.
    if (errno != EINVAL) break;
  }
  throw failure(tr_("Could not test the locks of the lock file '%s'"), path, errno);
}

// The same asked by taking a read lock over the range and letting it go at once: refused
// while another holds a write lock there (Jet's locks are write locks). For NFS servers
// that answer a test from their own state and not from the file's locks (nfs-ganesha),
// where a lock taken reaches the file. A Jet program locking that byte in that instant is
// refused once and tries again, as it does against a cifs client's test.
bool takenLocked(int fd, off_t start, off_t length, const std::string& path) {
  for (int command : {F_OFD_SETLK, F_SETLK}) {
    auto range = [&](short type) {
      return retried([&] {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = length;
        return vfs().lock(fd, command, &fl);
      });
    };
    if (range(F_RDLCK) == 0) {
      range(F_UNLCK);
      return false;
    }
    if (errno == EAGAIN || errno == EACCES) return true;
    if (errno != EINVAL) break;  // EINVAL: no open file description locks; the classic ones
  }
  throw failure(tr_("Could not test the locks of the lock file '%s'"), path, errno);
}

bool lockedByAnother(int fd, bool take, off_t start, off_t length, const std::string& path) {
  return take ? takenLocked(fd, start, length, path) : testedLocked(fd, start, length, path);
}

std::string name(const std::uint8_t* field) {
  const auto* end = std::find(field, field + kNameBytes, std::uint8_t{0});
  return std::string(field, end);
}

}  // namespace

std::string lockFilePath(const std::string& bankPath) {
  return std::filesystem::path(bankPath).replace_extension(".ldb").string();
}

std::vector<std::string> lockFilePaths(const std::string& bankPath) {
  const std::string ace = std::filesystem::path(bankPath).replace_extension(".laccdb").string();
  std::string extension = std::filesystem::path(bankPath).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".accdb") return {ace, lockFilePath(bankPath)};
  return {lockFilePath(bankPath), ace};
}

LockFileState readLockFile(const std::string& path) {
  LockFileState state;
  // Non-blocking, so that a FIFO of that name cannot keep the open waiting.
  FileHandle file(retried(
      [&] { return vfs().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); }));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return state;
    throw failure(tr_("Could not read the lock file '%s'"), path, errno);
  }
  state.present = true;
  struct stat st {};
  if (retried([&] { return vfs().fstat(file.get(), &st); }) != 0)
    throw failure(tr_("Could not read the lock file '%s'"), path, errno);
  if (!S_ISREG(st.st_mode)) {
    state.damage = tr_("it is not a file");
    return state;
  }

  // One read of the whole file: Jet may add an entry meanwhile, and what one read gives is
  // one moment's file.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> bytes(
      std::min<std::uint64_t>(size, std::uint64_t{kLockFileSlots} * kLockEntryBytes));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = retried([&] {
      return vfs().pread(file.get(), bytes.data() + got, bytes.size() - got,
                         static_cast<off_t>(got));
    });
    if (n < 0) throw failure(tr_("Could not read the lock file '%s'"), path, errno);
    if (n == 0) break;  // cut shorter since fstat
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (size > std::uint64_t{kLockFileSlots} * kLockEntryBytes)
    state.damage = words(tr_("it is longer than the %d entries Jet keeps"), int(kLockFileSlots));
  else if (got % kLockEntryBytes != 0)
    state.damage = tr_("it ends part way through an entry");

  for (std::uint32_t slot = 0; (slot + 1) * std::size_t{kLockEntryBytes} <= got; ++slot) {
    const std::uint8_t* entry = bytes.data() + std::size_t{slot} * kLockEntryBytes;
    LockEntry e{slot, name(entry), name(entry + kNameBytes), false};
    if (!e.machine.empty() || !e.user.empty()) state.entries.push_back(std::move(e));
  }

  const bool take = fileSystemOf(file.get()) == FileSystem::Nfs;
  state.held = lockedByAnother(file.get(), take, 0, 0, path);
  if (!state.held) return state;
  const bool slotsLocked =
      lockedByAnother(file.get(), take, static_cast<off_t>(kFirstSlotLock), kLockFileSlots, path);
  for (LockEntry& e : state.entries)
    e.live = !slotsLocked || lockedByAnother(file.get(), take,
                                             static_cast<off_t>(kFirstSlotLock + e.slot), 1, path);
  return state;
}

}  // namespace mdb
