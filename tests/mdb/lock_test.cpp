// A bank in a shared folder: a lock held elsewhere is waited for and then refused in plain
// words; a lock that may have been lost while its holder was away (frozen, cut off,
// reconnected) lets no page be read or written, and the next lock opens the file afresh;
// the file's size is the server's, not the client's cached one.

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/file/lock_watch.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"
#include "tests/writer/installed_vfs.h"

namespace {

namespace fs = std::filesystem;
using mdb::FileSystem;
using mdb::LockWatch;
using namespace std::chrono_literals;

// The kernel's calls, except that the bank seems to lie on a share of the kind asked for,
// the SMB client's statistics come from a file the test writes, and locks can be refused.
class ShareVfs : public mdb::PosixVfs {
 public:
  long fsType = 0xFE534D42;  // SMB2
  fs::path stats;
  int refuseLocks = 0, refusal = EACCES, opens = 0, directOpens = 0;

  int open(const char* path, int flags, mode_t mode) override {
    if (std::strcmp(path, "/proc/fs/cifs/Stats") == 0)
      return stats.empty() ? (errno = ENOENT, -1) : PosixVfs::open(stats.c_str(), flags, mode);
    ++opens;
    // Direct I/O as the SMB client does it, without the alignment a local disk demands.
    if (flags & O_DIRECT) ++directOpens;
    return PosixVfs::open(path, flags & ~O_DIRECT, mode);
  }
  int failReads = 0;  // errno for the next read, 0 for none
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    if (failReads != 0) {
      errno = std::exchange(failReads, 0);
      return -1;
    }
    return PosixVfs::pread(fd, buf, n, at);
  }
  long cachedSize = -1;  // what fstat answers, when set: an attribute cache behind the server
  int fstat(int fd, struct stat* out) override {
    const int rc = PosixVfs::fstat(fd, out);
    if (rc == 0 && cachedSize >= 0) out->st_size = cachedSize;
    return rc;
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0) out->f_type = fsType;
    return rc;
  }
  std::vector<short> lockTypes;  // of every lock taken or let go
  int lock(int fd, int command, struct flock* range) override {
    lockTypes.push_back(range->l_type);
    if (range->l_type == F_WRLCK && refuseLocks != 0) {
      if (refuseLocks > 0) --refuseLocks;
      errno = refusal;
      return -1;
    }
    return PosixVfs::lock(fd, command, range);
  }
};

using Installed = writer_test::InstalledVfs;

void writeStats(const fs::path& p, int sessions) {
  std::ofstream(p) << "Resources in use\nCIFS Session: 1\n"
                   << sessions << " session 0 share reconnects\nTotal vfs operations: 9\n";
}

class SharedBank : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lock-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    bank_ = dir_ / "chose.mdb";
    std::ofstream(bank_, std::ios::binary) << std::string(4 * 2048, 'o');
    vfs_.stats = dir_ / "Stats";
    writeStats(vfs_.stats, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string bytes() {
    std::ifstream in(bank_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_, bank_;
  ShareVfs vfs_;
};

TEST(LockWatch, TrustsTheLockOnlyWhileTheHolderWasNeverAway) {
  const auto t0 = LockWatch::Clock::now();
  const auto away = LockWatch::kAwayLimit + 1s;
  struct Case {
    const char* what;
    FileSystem fs;
    std::chrono::seconds gap;
    long reconnectsLater;  // the SMB client's count at the use; 5 when the lock was taken
    bool lost;
  } cases[] = {
      {"a disk of this machine keeps locks however long", FileSystem::Local, away, 6, false},
      {"NFS, busy", FileSystem::Nfs, 1s, 5, false},
      {"NFS, away past the limit", FileSystem::Nfs, away, 5, true},
      {"SMB, busy", FileSystem::Smb, 1s, 5, false},
      {"SMB, session made anew", FileSystem::Smb, 1s, 6, true},
      {"SMB, away", FileSystem::Smb, away, 5, true},
      {"SMB client that keeps no statistics", FileSystem::Smb, 1s, -1, false},
  };
  for (const Case& c : cases) {
    long count = c.reconnectsLater == -1 ? -1 : 5;
    LockWatch w(c.fs, t0, [&] { return count; });
    count = c.reconnectsLater;
    if (c.lost) {
      EXPECT_THROW(w.use(t0 + c.gap), mdb::Error) << c.what;
      // Once lost, never trusted again, however soon the next use.
      EXPECT_THROW(w.use(t0 + c.gap + 1ms), mdb::Error) << c.what;
    } else {
      EXPECT_NO_THROW(w.use(t0 + c.gap)) << c.what;
      EXPECT_NO_THROW(w.use(t0 + c.gap + 1s)) << c.what;
    }
    EXPECT_EQ(w.lost(), c.lost) << c.what;
  }
  // A reader that may have lost its lock is told of reading, not of a change not saved.
  for (const auto purpose : {LockWatch::Purpose::Saving, LockWatch::Purpose::Reading}) {
    LockWatch w(FileSystem::Nfs, t0, {}, purpose);
    try {
      w.use(t0 + away);
      ADD_FAILURE() << "a lock away past the limit was trusted";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost);
      EXPECT_EQ(std::string(e.what()).find("saving") != std::string::npos,
                purpose == LockWatch::Purpose::Saving)
          << e.what();
    }
  }
}

// An SMB server that keeps the write lock's range for a handle after its client let it go,
// refusing everyone, the handle's own client too, until that handle is closed.
class KeptRangeVfs : public ShareVfs {
 public:
  std::string bank;
  int lastBankFd = -1, keptFor = -1;
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = ShareVfs::open(path, flags, mode);
    if (fd >= 0 && bank == path) lastBankFd = fd;
    return fd;
  }
  int lock(int fd, int command, struct flock* range) override {
    if (range->l_type == F_WRLCK && keptFor >= 0) {
      errno = EACCES;
      return -1;
    }
    return ShareVfs::lock(fd, command, range);
  }
  int close(int fd) override {
    if (fd == keptFor) keptFor = -1;
    return ShareVfs::close(fd);
  }
};

TEST_F(SharedBank, ARangeTheServerKeepsForThisHandleEndsWithTheHandleWithinSeconds) {
  KeptRangeVfs vfs;
  vfs.stats = vfs_.stats;
  vfs.bank = bank_.string();
  Installed installed(vfs);
  mdb::PageFile file(bank_.string());
  { mdb::PageFile::ExclusiveLock lock(file, 1s); }
  vfs.keptFor = vfs.lastBankFd;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(mdb::PageFile::ExclusiveLock(file, 1s));
  EXPECT_EQ(vfs.keptFor, -1) << "the handle the range was kept for is closed";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "not the 30 s a share's wait lasts";
}

// Linux's SMB client, which serves every opening of the bank on a machine through one server
// handle and keeps its locks there with the process that took each: a range it put back on
// the server after making its session anew, though the program had let it go, refuses
// everyone; closing a descriptor does not end it, an unlock from this process does. It must
// be a classic POSIX unlock: an open file description's undoes every lock of the handle,
// another process's on the machine too.
class KeptForProcessVfs : public ShareVfs {
 public:
  bool kept = false;
  std::atomic<int> unlocksWhileKept{0}, unlocksWhileFirstHolds{0};
  std::atomic<bool> firstHolds{false};
  int endedBy = 0;  // the command of the unlock that ended the kept range
  int lock(int fd, int command, struct flock* range) override {
    if (range->l_type == F_UNLCK && firstHolds) ++unlocksWhileFirstHolds;
    if (range->l_type == F_UNLCK && kept) {
      kept = false;
      endedBy = command;
      ++unlocksWhileKept;
    }
    if (range->l_type == F_WRLCK && kept) {
      errno = EACCES;
      return -1;
    }
    return ShareVfs::lock(fd, command, range);
  }
};

TEST_F(SharedBank, ARangeTheSmbClientKeepsForThisProcessEndsWithAnUnlockButNeverAnothersHold) {
  KeptForProcessVfs vfs;
  vfs.stats = vfs_.stats;
  Installed installed(vfs);
  mdb::PageFile file(bank_.string());
  { mdb::PageFile::ExclusiveLock lock(file, 1s); }
  vfs.kept = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(mdb::PageFile::ExclusiveLock(file, 1s));
  EXPECT_EQ(vfs.unlocksWhileKept, 1) << "the kept range is let go once";
  EXPECT_EQ(vfs.endedBy, F_SETLK) << "by this process, not by an open file description";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "not the 30 s a share's wait lasts";

  // Another PageFile of this process holding the range is never undone by that unlock: the
  // second one waits until the first lets go.
  mdb::PageFile other(bank_.string());
  std::optional<mdb::PageFile::ExclusiveLock> held(std::in_place, file, 1s);
  vfs.firstHolds = true;
  std::thread release([&] {
    std::this_thread::sleep_for(7s);  // past the 5 s after which a kept range is let go
    vfs.firstHolds = false;
    held.reset();
  });
  start = std::chrono::steady_clock::now();
  {
    mdb::PageFile::ExclusiveLock second(other, 1s);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6s) << "it waited for the first";
  }
  release.join();
  EXPECT_EQ(vfs.unlocksWhileFirstHolds, 0) << "the first's hold was never undone";
}

TEST_F(SharedBank, ALockLostWithTheSessionLetsNoPageBeWrittenAndTheNextLockStartsAfresh) {
  Installed installed(vfs_);
  mdb::PageFile file(bank_.string());
  file.setPageSize(2048);
  ASSERT_EQ(file.fileSystem(), FileSystem::Smb);
  EXPECT_EQ(vfs_.directOpens, 1) << "pages of a bank on SMB must come from the server";
  const std::vector<std::uint8_t> page(2048, 'n');
  {
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    file.writePage(1, page);
    writeStats(vfs_.stats, 1);  // the client made its session anew: the server may have
                                // given the lock to someone else meanwhile
    try {
      file.writePage(2, page);
      FAIL() << "wrote a page under a lost lock";
    } catch (const mdb::Error& e) {
      EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
    }
    EXPECT_THROW(file.readPage(0), mdb::Error);
    EXPECT_THROW(file.sync(), mdb::Error);
  }
  EXPECT_EQ(bytes(), std::string(2048, 'o') + std::string(2048, 'n') + std::string(4096, 'o'));
  const int opensBefore = vfs_.opens;
  {
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    EXPECT_GT(vfs_.opens, opensBefore) << "the descriptor of the lost lock was used again";
    EXPECT_EQ(vfs_.directOpens, 2);
    file.writePage(2, page);
    file.sync();
  }
  EXPECT_EQ(bytes().substr(4096, 2048), std::string(2048, 'n'));
}

TEST_F(SharedBank, ALockHeldElsewhereIsRefusedInPlainWordsWhateverTheFileSystemAnswers) {
  Installed installed(vfs_);
  vfs_.fsType = 0xEF53;  // a disk of this machine: the caller's wait holds
  for (int refusal : {EACCES, EAGAIN}) {
    mdb::PageFile file(bank_.string());
    vfs_.refusal = refusal;
    vfs_.refuseLocks = -1;
    try {
      mdb::PageFile::ExclusiveLock lock(file, 30ms);
      FAIL() << "locked a file locked elsewhere";
    } catch (const mdb::Error& e) {
      EXPECT_STREQ(e.what(), "Could not update; currently locked by another user.");
    }
    vfs_.refuseLocks = 3;  // freed while waiting
    EXPECT_NO_THROW(mdb::PageFile::ExclusiveLock(file, 5s));
  }
}

TEST_F(SharedBank, AnNfsReadFencedAfterTheLeaseRanOutSaysTheConnectionWasInterrupted) {
  Installed installed(vfs_);
  vfs_.fsType = 0x6969;
  mdb::PageFile file(bank_.string());
  file.setPageSize(2048);
  EXPECT_EQ(vfs_.directOpens, 1) << "pages written on NFS must not wait in the client";
  {
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    vfs_.failReads = EIO;  // the server gave the lock away while this machine was silent
    try {
      file.readPage(0);
      FAIL() << "read under a lost lock";
    } catch (const mdb::Error& e) {
      EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
    }
    EXPECT_THROW(file.writePage(1, std::vector<std::uint8_t>(2048, 'n')), mdb::Error);
  }
  EXPECT_EQ(bytes(), std::string(4 * 2048, 'o'));
  const int opensBefore = vfs_.opens;
  mdb::PageFile::ExclusiveLock lock(file, 1s);
  EXPECT_GT(vfs_.opens, opensBefore);
  EXPECT_NO_THROW(file.readPage(0));
}

TEST_F(SharedBank, ADescriptorTheServerForgotIsOpenedAfreshForTheLock) {
  Installed installed(vfs_);
  mdb::PageFile file(bank_.string());
  vfs_.refusal = EBADF;  // what the SMB client says once the server was restarted
  vfs_.refuseLocks = 2;
  const int opensBefore = vfs_.opens;
  EXPECT_NO_THROW(mdb::PageFile::ExclusiveLock(file, 1s));
  EXPECT_GE(vfs_.opens, opensBefore + 2);
}

// A session made anew between two locks may have brought back a lock this program had
// given up: the descriptor goes before the next lock, and with it what the server holds.
TEST_F(SharedBank, ADescriptorIsOpenedAfreshAfterTheSessionWasMadeAnew) {
  Installed installed(vfs_);
  mdb::PageFile file(bank_.string());
  { mdb::PageFile::ExclusiveLock lock(file, 1s); }
  int opens = vfs_.opens;
  { mdb::PageFile::SharedLock lock(file, 1s); }
  EXPECT_EQ(vfs_.opens, opens) << "opened afresh with no new session";
  writeStats(vfs_.stats, 1);
  for (int round = 0; round < 2; ++round) {
    opens = vfs_.opens;
    if (round == 0) {
      mdb::PageFile::SharedLock lock(file, 1s);
    } else {
      writeStats(vfs_.stats, 2);
      mdb::PageFile::ExclusiveLock lock(file, 1s);
    }
    EXPECT_GT(vfs_.opens, opens) << round;
  }
}

// Readers share the lock, except over SMB, where Samba was seen to hold a range shared
// readers had let go against every writer for minutes.
TEST_F(SharedBank, ReadersShareTheLockExceptOverSmb) {
  Installed installed(vfs_);
  for (const auto& [type, wanted] : {std::pair{0xFE534D42L, F_WRLCK}, std::pair{0x6969L, F_RDLCK},
                                     std::pair{0xEF53L, F_RDLCK}}) {
    vfs_.fsType = type;
    mdb::PageFile file(bank_.string());
    vfs_.lockTypes.clear();
    { mdb::PageFile::SharedLock lock(file, 1s); }
    EXPECT_EQ(vfs_.lockTypes, (std::vector<short>{static_cast<short>(wanted), F_UNLCK})) << type;
  }
}

TEST_F(SharedBank, TheSizeIsTheServersWhateverTheClientCached) {
  Installed installed(vfs_);
  for (long type : {0xFE534D42L, 0x6969L}) {  // SMB, NFS
    vfs_.fsType = type;
    vfs_.cachedSize = 2 * 2048;  // another machine appended since the client last asked
    mdb::PageFile file(bank_.string());
    file.setPageSize(2048);
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    EXPECT_EQ(file.sizeBytes(), 4u * 2048) << type;
    EXPECT_EQ(file.pageCount(), 4u) << "a new page would go over another machine's";
  }
}

}  // namespace

namespace {

// Once the lock may have gone, the journal's name may be the next writer's journal: a
// writer coming back must neither remove it (as its commit would) nor drop its own claim.
TEST_F(SharedBank, AWriterThatLostItsLockLeavesTheJournalAlone) {
  Installed installed(vfs_);
  mdb::PageFile file(bank_.string());
  file.setPageSize(2048);
  const fs::path journal = bank_.string() + "-journal";
  {
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    mdb::Journal j(file, {});
    j.save(4 * 2048, {{1, std::vector<std::uint8_t>(2048, 'o')}}, {});
    writeStats(vfs_.stats, 1);
    EXPECT_THROW(j.retire(), mdb::Error);
    EXPECT_TRUE(fs::exists(journal));
  }
  fs::remove(journal);
  {
    mdb::PageFile::ExclusiveLock lock(file, 1s);
    auto claim = std::make_unique<mdb::Journal>(file, mdb::RecoveryChecks{});
    ASSERT_TRUE(fs::exists(journal));
    writeStats(vfs_.stats, 2);
    claim.reset();
    EXPECT_TRUE(fs::exists(journal)) << "removed a name that may be another writer's journal";
  }
}

}  // namespace
