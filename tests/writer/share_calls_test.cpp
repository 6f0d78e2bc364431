// What a post asks of the file system while it holds the bank's write lock, on a disk of
// this machine and on shares (SMB and NFS, as their Linux clients behave): every request
// made under the lock is time the other PCs of a class wait through. On a share no folder
// is opened (its clients take a folder's flush as a no-op) and no lock file is looked up
// by name; on a local disk the folder is still flushed, so that the journal's name lasts.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/installed_vfs.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr long kSmb2Magic = 0xFE534D42, kNfsMagic = 0x6969;

// Files on a share of kind `fsType` (0: as they are), recording the names opened while
// the write lock is held.
class ShareVfs : public mdb::PosixVfs {
 public:
  explicit ShareVfs(long fsType) : fsType_(fsType) {}
  std::vector<std::string> openedUnderLock;
  int open(const char* path, int flags, mode_t mode) override {
    if (std::strcmp(path, "/proc/fs/cifs/Stats") == 0) return errno = ENOENT, -1;
    if (writeLocked_) openedUnderLock.emplace_back(path);
    // Direct I/O as the share's client does it, without the alignment a local disk demands.
    return PosixVfs::open(path, flags & ~O_DIRECT, mode);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0 && fsType_ != 0) out->f_type = fsType_;
    return rc;
  }
  int lock(int fd, int command, struct flock* range) override {
    const int rc = PosixVfs::lock(fd, command, range);
    if (rc == 0 && range->l_start == mdb::kWriteLockByte) {
      if (range->l_type == F_WRLCK) writeLocked_ = true;
      if (range->l_type == F_UNLCK) writeLocked_ = false;
    }
    return rc;
  }

 private:
  long fsType_;
  bool writeLocked_ = false;
};

using Installed = writer_test::InstalledVfs;

// A copy of the 1,000-question bank in a folder of its own, with the runtime started.
class ShareBank : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdb::startRuntime());
    fs::copy_file(examdb_test::fixture("banks/jet4-1000-questions.mdb"), bank);
  }
  void TearDown() override { mdb::stopRuntime(); }
  writer_test::TempDir dir{"share-bank-"};
  const std::string bank = dir / "chose.mdb";
};
using ShareRoundTrips = ShareBank;
using RefusedUnlock = ShareBank;

struct Case {
  const char* name;
  long fsType;
  std::vector<std::string> underLock;  // names opened, relative to the bank's folder
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ShareCalls : public testing::TestWithParam<Case> {};

TEST_P(ShareCalls, APostOpensOnlyItsJournalUnderTheLock) {
  const Case& c = GetParam();
  ASSERT_TRUE(mdb::startRuntime());
  writer_test::TempDir dir("share-calls-");
  const std::string bank = dir / "chose.mdb";
  const std::string csv = dir.write("q.csv", "question,a,b,c,d,answer\nQ1,a1,b1,c1,d1,A\n");
  ASSERT_EQ(examdb_test::run({examdb_test::examdbProgram(), "import", bank, "123", csv}).exitCode,
            0);
  {
    ShareVfs vfs(c.fsType);
    {
      Installed installed(vfs);
      auto rs = mdb::Database::open(bank)->openTable("123");
      vfs.openedUnderLock.clear();  // a reader over SMB takes the lock whole
      rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
    }
    std::vector<std::string> expected;
    for (const std::string& name : c.underLock) expected.push_back(dir / name);
    EXPECT_EQ(vfs.openedUnderLock, expected);
  }
  auto rs = mdb::Database::open(bank)->openTable("123");
  EXPECT_EQ(rs->value(static_cast<std::size_t>(rs->findColumn("a"))).toText(), "posted");
  mdb::stopRuntime();
}

INSTANTIATE_TEST_SUITE_P(Shares, ShareCalls,
                         testing::Values(Case{"Local", 0, {"chose.mdb-journal", "", ""}},
                                         Case{"Smb", kSmb2Magic, {"chose.mdb-journal"}},
                                         Case{"Nfs", kNfsMagic, {"chose.mdb-journal"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A share whose every call waits `latency` for its server, counting round trips as the wire
// does: a call made while none is waiting starts one; calls in flight together share it.
// The wait is long enough for a busy machine (two cores under the sanitizers) to start the
// engine's threads within it: with 5 ms one asked together with the others could start after
// they were back and count a round trip of its own.
constexpr std::chrono::milliseconds kServerWait{25};
class SlowShareVfs : public ShareVfs {
 public:
  explicit SlowShareVfs(std::chrono::milliseconds latency)
      : ShareVfs(kNfsMagic), latency_(latency) {}
  std::atomic<int> roundTrips{0}, mostInFlight{0};
  std::atomic<bool> counting{false};  // the write lock is held
  std::atomic<bool> countAll{false};  // count every round trip, not only under the lock

  int stat(const char* path, struct stat* out) override {
    Wait w(*this);
    return ShareVfs::stat(path, out);
  }

  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    Wait w(*this);
    return ShareVfs::pread(fd, buf, n, at);
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) override {
    Wait w(*this);
    return ShareVfs::pwrite(fd, buf, n, at);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    Wait w(*this);
    return ShareVfs::lseek(fd, offset, whence);
  }
  int fsync(int fd) override {
    Wait w(*this);
    return ShareVfs::fsync(fd);
  }
  int open(const char* path, int flags, mode_t mode) override {
    Wait w(*this);
    return ShareVfs::open(path, flags, mode);
  }
  int close(int fd) override {
    Wait w(*this);
    return ShareVfs::close(fd);
  }
  int unlink(const char* path) override {
    Wait w(*this);
    return ShareVfs::unlink(path);
  }
  int lock(int fd, int command, struct flock* range) override {
    const bool unlock = range->l_type == F_UNLCK && range->l_start == mdb::kWriteLockByte;
    Wait w(*this, unlock);  // the unlock is the last round trip under the lock
    const int rc = ShareVfs::lock(fd, command, range);
    if (range->l_start == mdb::kWriteLockByte && rc == 0) counting = range->l_type == F_WRLCK;
    return rc;
  }

 private:
  struct Wait {
    Wait(SlowShareVfs& v, bool count = true) : v_(v) {
      const bool counted = count && (v.counting || v.countAll);
      const int before = v.inFlight_.fetch_add(1);
      if (counted && before == 0) ++v.roundTrips;
      int most = v.mostInFlight.load();
      while (counted && before + 1 > most &&
             !v.mostInFlight.compare_exchange_weak(most, before + 1)) {
      }
      std::this_thread::sleep_for(v.latency_);
    }
    ~Wait() { v_.inFlight_.fetch_sub(1); }
    SlowShareVfs& v_;
  };
  std::chrono::milliseconds latency_;
  std::atomic<int> inFlight_{0};
};

// Over a share a post asks for the file's size, its header and the pages it will read all at
// once, so that it waits on the server a dozen times at most while other PCs wait on it: the
// second post of a kind also reads at once the pages the first one read.
TEST_F(ShareRoundTrips, APostWaitsOnTheServerAtMostTwelveTimesUnderTheLock) {
  {
    SlowShareVfs vfs(kServerWait);
    Installed installed(vfs);
    auto rs = mdb::Database::open(bank)->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    struct Post {
      const char* what;
      int mostRoundTrips;
      std::function<void()> run;
    };
    const Post posts[] = {
        // The row's page, and the table's last, where a row that grows goes, come with the
        // header; the table's definition and maps as the table's reading found them.
        {"update", 10,
         [&] {
           rs->moveTo(10);
           rs->update({{question, mdb::Value("改过的问题")}});
         }},
        {"update again", 10,
         [&] {
           rs->moveTo(600);
           rs->update({{question, mdb::Value("又改")}});
         }},
        // The first append reads the table's index pages one by one.
        {"append", 13,
         [&] {
           rs->append({{question, mdb::Value("新问题")}});
         }},
        {"append again", 12,
         [&] {
           rs->append({{question, mdb::Value("又一个新问题")}});
         }},
    };
    for (const Post& post : posts) {
      vfs.roundTrips = 0;
      post.run();
      EXPECT_LE(vfs.roundTrips, post.mostRoundTrips) << post.what;
    }
    EXPECT_GE(vfs.mostInFlight, 4);  // the size, the header and two pages of an update
  }
  const std::string rows =
      examdb_test::run({"mdb-export", bank, "123"}).out;  // another reader sees every post
  for (const char* text : {"改过的问题", "又改", "新问题", "又一个新问题"})
    EXPECT_NE(rows.find(text), std::string::npos) << text;
}

// An SMB client making its session anew answers EAGAIN for the journal's name for a moment;
// `reconnect` writes the client's statistics as it has them then.
class JournalAgainVfs : public ShareVfs {
 public:
  JournalAgainVfs() : ShareVfs(kSmb2Magic) {}
  int refusals = 0;
  std::string stats;  // the SMB client's statistics, where the engine asks for them
  std::function<void()> reconnect;
  int open(const char* path, int flags, mode_t mode) override {
    if (std::strcmp(path, "/proc/fs/cifs/Stats") == 0 && !stats.empty())
      return mdb::PosixVfs::open(stats.c_str(), flags, mode);
    const std::string name(path);
    if (refusals > 0 && name.ends_with("-journal") && (flags & O_CREAT)) {
      --refusals;
      if (reconnect) reconnect();
      errno = EAGAIN;
      return -1;
    }
    return ShareVfs::open(path, flags, mode);
  }
};
using JournalAgain = ShareBank;

// A moment's refusal is waited out while the session lasts; once it was made anew, the lock
// may have gone with it, and nothing is saved.
TEST_F(JournalAgain, IsWaitedOutUnlessTheSessionWasMadeAnew) {
  const std::string stats = dir / "Stats";
  auto writeStats = [&](int sessions) {
    std::ofstream(stats) << "Resources in use\nCIFS Session: 1\n"
                         << sessions << " session 0 share reconnects\n";
  };
  writeStats(0);
  {
    JournalAgainVfs vfs;
    vfs.stats = stats;
    Installed installed(vfs);
    auto rs = mdb::Database::open(bank)->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    vfs.refusals = 2;
    rs->update({{question, mdb::Value("稍等之后保存")}});
    EXPECT_EQ(vfs.refusals, 0);
    vfs.refusals = 1;
    vfs.reconnect = [&] { writeStats(1); };  // the server was restarted: its locks are gone
    rs->moveNext();
    try {
      rs->update({{question, mdb::Value("不该保存")}});
      ADD_FAILURE() << "saved after the session was made anew";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost) << e.what();
    }
  }
  const std::string rows = examdb_test::run({"mdb-export", bank, "123"}).out;
  EXPECT_NE(rows.find("稍等之后保存"), std::string::npos);
  EXPECT_EQ(rows.find("不该保存"), std::string::npos);
}

// A file server that refuses the first unlock of the bank's write lock (Samba has been seen
// to keep a range after its client let it go), or never answers it.
class RefusedUnlockVfs : public ShareVfs {
 public:
  RefusedUnlockVfs() : ShareVfs(0) {}
  int refused = 0;
  int lock(int fd, int command, struct flock* range) override {
    if (range->l_type == F_UNLCK && range->l_start == mdb::kWriteLockByte && refused == 0) {
      ++refused;
      errno = EIO;
      return -1;
    }
    return ShareVfs::lock(fd, command, range);
  }
};

// The handle whose unlock was refused is closed at once, which frees whatever the server
// holds for it: the next writer takes the lock straight away, and the post is saved.
TEST_F(RefusedUnlock, FreesTheLockByClosingTheHandle) {
  auto db = mdb::Database::open(bank);
  auto rs = db->openTable("123");
  RefusedUnlockVfs vfs;
  {
    Installed installed(vfs);
    rs->update({{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("改过")}});
  }
  ASSERT_EQ(vfs.refused, 1);
  mdb::PageFile next(bank);
  EXPECT_NO_THROW(mdb::PageFile::ExclusiveLock(next, std::chrono::milliseconds(100)));
  const std::string rows = examdb_test::run({"mdb-export", bank, "123"}).out;
  EXPECT_NE(rows.find("改过"), std::string::npos);
}

// Opening the bank and reading its question table over a share: the opening asks for the
// beginning of the file with its size, and the reading under the lock for the whole of this
// small bank with its size, each one wait on the server: an opening waits on the server at
// most 10 times, a second reading of the table (the window's refresh) 5 times.
TEST_F(ShareRoundTrips, AnOpeningOfASmallBankWaitsOnTheServerAtMostTenTimes) {
  SlowShareVfs vfs(kServerWait);
  Installed installed(vfs);
  vfs.countAll = true;
  auto db = mdb::Database::open(bank);
  auto rs = db->openQuery("select * from 123");
  EXPECT_EQ(rs->size(), 1000u);
  EXPECT_LE(vfs.roundTrips, 10);
  vfs.roundTrips = 0;
  rs = db->openQuery("select * from 123");
  EXPECT_LE(vfs.roundTrips, 5) << "the table read again";
}

// A bank over 1 MB is not read whole: its table's runs of pages are asked eight at a time,
// so that 40,000 questions (some 1,000 pages, 30 runs) cost a handful of waits, not one a run
// (18 here, 77 with the runs asked one at a time; a busy machine that starts a thread late
// splits a wait in two, hence the room).
TEST_F(ShareRoundTrips, ALargeTableIsReadManyRunsAtOnce) {
  std::string csv = "question,a,b,c,d,answer\n";
  for (int i = 0; i < 40000; ++i)
    csv += "问题" + std::to_string(i) + " 这是一道比较长的选择题，用来填满页面。,甲,乙,丙,丁,A\n";
  const std::string big = dir / "big.mdb";
  ASSERT_EQ(examdb_test::run(
                {examdb_test::examdbProgram(), "import", big, "123", dir.write("big.csv", csv)})
                .exitCode,
            0);
  ASSERT_GT(fs::file_size(big), std::uintmax_t{3} << 20);
  SlowShareVfs vfs(kServerWait);
  Installed installed(vfs);
  vfs.countAll = true;
  auto rs = mdb::Database::open(big)->openQuery("select * from 123");
  EXPECT_EQ(rs->size(), 40000u);
  rs->moveTo(39999);
  EXPECT_EQ(rs->value(static_cast<std::size_t>(rs->findColumn("question"))).toText(),
            "问题39999 这是一道比较长的选择题，用来填满页面。");
  EXPECT_LE(vfs.roundTrips, 30);
  EXPECT_GE(vfs.mostInFlight, 8);
}

// A server whose every read comes back short: what was asked at once and came back short is
// read on where it is needed, and nothing is taken for the file's end that is not.
class ShortReadVfs : public ShareVfs {
 public:
  ShortReadVfs() : ShareVfs(kNfsMagic) {}
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    return ShareVfs::pread(fd, buf, std::min<std::size_t>(n, 3000), at);
  }
};
using ShortReads = ShareBank;

TEST_F(ShortReads, AreReadOnWhereNeeded) {
  {
    ShortReadVfs vfs;
    Installed installed(vfs);
    auto rs = mdb::Database::open(bank)->openQuery("select * from 123");
    ASSERT_EQ(rs->size(), 1000u);
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    rs->moveTo(999);
    const std::string last = rs->value(question).toText();
    EXPECT_FALSE(last.empty());
    rs->update({{question, mdb::Value("短读之后改过")}});
    rs->append({{question, mdb::Value("短读之后新加")}});
    auto again = mdb::Database::open(bank)->openQuery("select * from 123");
    EXPECT_EQ(again->size(), 1001u);
  }
  const std::string rows = examdb_test::run({"mdb-export", bank, "123"}).out;
  for (const char* text : {"短读之后改过", "短读之后新加"})
    EXPECT_NE(rows.find(text), std::string::npos) << text;
}
