// What a post asks of the file system while it holds the bank's write lock, on a disk of
// this machine and on shares (SMB and NFS, as their Linux clients behave): every request
// made under the lock is time the other PCs of a class wait through. On a share no folder
// is opened (its clients take a folder's flush as a no-op) and no lock file is looked up
// by name; on a local disk the folder is still flushed, so that the journal's name lasts.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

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
    mdb::Vfs* before = mdb::installVfs(&vfs);
    auto rs = mdb::Database::open(bank)->openTable("123");
    vfs.openedUnderLock.clear();  // a reader over SMB takes the lock whole
    rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
    mdb::installVfs(before);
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
