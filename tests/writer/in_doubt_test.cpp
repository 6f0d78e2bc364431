// A save whose SMB session was made anew while a call of it was under way. The server
// dropped the old session's locks with it, so another PC may have held the bank's lock in
// between: found the journal still standing and put the file back before the journal's
// removal reached the server, or written a row of its own. The save is reported saved only
// where its rows are in the file as written, and a page write its client sent again after
// the reconnect is never left behind a file put back.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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
#include "tests/writer/index_check.h"
#include "tests/writer/installed_vfs.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr long kSmb2Magic = 0xFE534D42;

// An SMB share whose client can be made to reconnect inside a chosen call. While `other`
// runs (another PC, whose server gave it the lock the old session held) its locks are
// granted without asking the kernel, where this process's first holder still has them.
class ReconnectingShare : public mdb::PosixVfs {
 public:
  explicit ReconnectingShare(std::string stats) : stats_(std::move(stats)) { writeStats(); }

  // Runs inside the next removal of the journal: `before` ahead of the removal reaching the
  // server, `after` once it has.
  std::function<void()> beforeRemoval, afterRemoval;
  // Runs inside the next write of a bank page under the lock, before the write lands.
  std::function<void()> beforePageWrite;
  // Runs inside the next read of the bank under the lock, before it is answered.
  std::function<void()> duringRead;
  // Takes the next write of a bank page under the lock in place of the server: the call
  // returns as if it was written, and the writing is the function's (a client that sends
  // it again later).
  std::function<void(int fd, const void* buf, std::size_t n, off_t at)> sendLater;

  void reconnect() {
    ++sessions_;
    writeStats();
  }
  // Runs `f` as another PC, or as a program on the server's own disk.
  void asOther(const std::function<void()>& f, bool onServerDisk = false) {
    other_ = true;
    otherLocal_ = onServerDisk;
    f();
    other_ = otherLocal_ = false;
  }

  int open(const char* path, int flags, mode_t mode) override {
    if (std::strcmp(path, "/proc/fs/cifs/Stats") == 0)
      return PosixVfs::open(stats_.c_str(), flags, mode);
    const int fd = PosixVfs::open(path, flags & ~O_DIRECT, mode);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  int close(int fd) override {
    names_.erase(fd);
    return PosixVfs::close(fd);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0 && !otherLocal_) out->f_type = kSmb2Magic;
    return rc;
  }
  int lock(int fd, int command, struct flock* range) override {
    if (other_) return 0;
    const int rc = PosixVfs::lock(fd, command, range);
    if (rc == 0 && range->l_start == mdb::kWriteLockByte) locked_ = range->l_type == F_WRLCK;
    return rc;
  }
  int unlink(const char* path) override {
    if (!std::string(path).ends_with("-journal") || other_) return PosixVfs::unlink(path);
    if (auto f = std::exchange(beforeRemoval, nullptr)) f();
    const int rc = PosixVfs::unlink(path);
    const int e = errno;
    if (auto f = std::exchange(afterRemoval, nullptr)) f();
    errno = e;
    return rc;
  }
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    const auto name = names_.find(fd);
    if (locked_ && !other_ && name != names_.end() && name->second.ends_with(".mdb"))
      if (auto f = std::exchange(duringRead, nullptr)) f();
    return PosixVfs::pread(fd, buf, n, at);
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) override {
    const auto name = names_.find(fd);
    if (locked_ && !other_ && name != names_.end() && !name->second.ends_with("-journal")) {
      if (auto f = std::exchange(beforePageWrite, nullptr)) f();
      if (auto f = std::exchange(sendLater, nullptr)) {
        f(fd, buf, n, at);
        return static_cast<ssize_t>(n);
      }
    }
    return PosixVfs::pwrite(fd, buf, n, at);
  }

 private:
  void writeStats() const {
    std::ofstream(stats_) << "Resources in use\nCIFS Session: 1\n"
                          << sessions_ << " session 0 share reconnects\n";
  }
  std::string stats_;
  long sessions_ = 0;
  bool other_ = false;
  bool otherLocal_ = false;
  bool locked_ = false;
  std::map<int, std::string> names_;
};

using Installed = writer_test::InstalledVfs;

// What another PC does while the writer's session is made anew.
enum class Other {
  Nothing,           // no one came
  PutsBack,          // found the journal and put the file back
  PutsBackAndPosts,  // the same, then changed the next row
  PostsAfter,        // changed the next row after the journal was gone
};

struct Case {
  const char* name;
  bool append;  // a new row, else a change of the first
  Other other;
  bool saved;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class InDoubt : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdb::startRuntime());
    fs::copy_file(examdb_test::fixture("banks/jet4-1000-questions.mdb"), bank);
  }
  void TearDown() override { mdb::stopRuntime(); }

  // The bank read by readers that are not ours, and checked.
  void expectSound() {
    EXPECT_EQ(examdb_test::run({examdb_test::examdbProgram(), "check", bank}).exitCode, 0);
    EXPECT_TRUE(writer_test::lostEntries(bank).empty());
  }
  std::string exported() { return examdb_test::run({"mdb-export", bank, "123"}).out; }

  writer_test::TempDir dir{"in-doubt-"};
  const std::string bank = dir / "chose.mdb";
  ReconnectingShare share{dir / "Stats"};
};

TEST_P(InDoubt, ASaveIsReportedSavedOnlyWhereItsRowsAre) {
  const Case& c = GetParam();
  auto otherPosts = [&] {
    auto rs = mdb::Database::open(bank)->openTable("123");
    rs->moveNext();
    rs->update({{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("邻座的改动")}});
  };
  auto otherPutsBack = [&] { mdb::Database::open(bank)->openTable("123"); };
  share.beforeRemoval = [&] {
    share.reconnect();
    if (c.other == Other::PutsBack || c.other == Other::PutsBackAndPosts)
      share.asOther(otherPutsBack);
    if (c.other == Other::PutsBackAndPosts) share.asOther(otherPosts);
  };
  if (c.other == Other::PostsAfter) share.afterRemoval = [&] { share.asOther(otherPosts); };
  std::string outcome = "saved";
  {
    Installed installed(share);
    auto rs = mdb::Database::open(bank)->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    try {
      if (c.append)
        rs->append({{question, mdb::Value("断线时的新题")}});
      else
        rs->update({{question, mdb::Value("断线时的新题")}});
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost);
      outcome = e.what();
    }
  }
  const std::string rows = exported();
  if (c.saved) {
    EXPECT_EQ(outcome, "saved");
    EXPECT_NE(rows.find("断线时的新题"), std::string::npos);
  } else {
    EXPECT_EQ(outcome,
              "The connection to the file server was interrupted while saving, so the change was "
              "not saved. Try again.");
    EXPECT_EQ(rows.find("断线时的新题"), std::string::npos);
  }
  if (c.other == Other::PutsBackAndPosts || c.other == Other::PostsAfter) {
    EXPECT_NE(rows.find("邻座的改动"), std::string::npos);  // the other PC's save stands
  }
  expectSound();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InDoubt,
    testing::Values(Case{"ChangeNoOneCame", false, Other::Nothing, true},
                    Case{"ChangePutBack", false, Other::PutsBack, false},
                    Case{"ChangePutBackThenNeighbour", false, Other::PutsBackAndPosts, false},
                    Case{"ChangeNeighbourAfter", false, Other::PostsAfter, true},
                    Case{"AppendNoOneCame", true, Other::Nothing, true},
                    Case{"AppendPutBack", true, Other::PutsBack, false},
                    Case{"AppendPutBackThenNeighbour", true, Other::PutsBackAndPosts, false},
                    Case{"AppendNeighbourAfter", true, Other::PostsAfter, true}),
    [](const auto& info) { return std::string(info.param.name); });

using StrayPage = InDoubt;

// The session is made anew inside the first page write; the other PC puts the file back
// before the client sends that write again. The write is not saved, and the page it left
// goes back too, so the file holds no half write.
TEST_F(StrayPage, SentAgainAfterThePutBackIsUndone) {
  share.beforePageWrite = [&] {
    share.reconnect();
    share.asOther([&] { mdb::Database::open(bank)->openTable("123"); });
  };
  {
    Installed installed(share);
    auto rs = mdb::Database::open(bank)->openTable("123");
    const auto question = static_cast<std::size_t>(rs->findColumn("question"));
    try {
      rs->append({{question, mdb::Value("重发的页")}});
      ADD_FAILURE() << "reported saved";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost) << e.what();
    }
  }
  EXPECT_EQ(exported().find("重发的页"), std::string::npos);
  EXPECT_FALSE(fs::exists(bank + "-journal"));
  expectSound();
}

// The session is made anew inside the first page write, and the client sends that write
// again a second after another PC, or a program on the server's own disk, put the file back.
// That one watches the file after putting it back, puts it back again when the write lands,
// and only then saves its own change over the same page: its save stands, and the cut-off
// one is not saved. On the server's disk the journal itself says it came over a share.
TEST_F(StrayPage, SentAgainAfterAnotherPCPutTheFileBackIsPutBackAgain) {
  for (const bool onServerDisk : {false, true}) {
    SCOPED_TRACE(onServerDisk ? "put back on the server's disk" : "put back by another PC");
    fs::copy_file(examdb_test::fixture("banks/jet4-1000-questions.mdb"), bank,
                  fs::copy_options::overwrite_existing);
    std::thread resend;
    share.sendLater = [&](int fd, const void* buf, std::size_t n, off_t at) {
      share.reconnect();
      const auto* bytes = static_cast<const unsigned char*>(buf);
      resend = std::thread([this, fd, at, page = std::vector<unsigned char>(bytes, bytes + n)] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        share.mdb::PosixVfs::pwrite(fd, page.data(), page.size(), at);
      });
      share.asOther(
          [&] {
            auto rs = mdb::Database::open(bank)->openTable("123");  // puts the file back
            rs->moveNext();
            rs->update(
                {{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("邻座的改动")}});
          },
          onServerDisk);
      resend.join();
    };
    {
      Installed installed(share);
      auto rs = mdb::Database::open(bank)->openTable("123");
      try {
        rs->update(
            {{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("重发的页")}});
        ADD_FAILURE() << "reported saved";
      } catch (const mdb::Error& e) {
        EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost) << e.what();
      }
    }
    const std::string rows = exported();
    EXPECT_NE(rows.find("邻座的改动"), std::string::npos) << "the other's save was lost";
    EXPECT_EQ(rows.find("重发的页"), std::string::npos);
    expectSound();
  }
}

// The journal a writer on a share leaves, as a reader that knows nothing of its mark reads
// it (the layout at the head of file/journal.h): whole by its size and sum, and its records
// put back in order give the file as it was before the write, to the byte.
TEST_F(StrayPage, AJournalWrittenOverAShareIsWholeForOlderReaders) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  };
  const auto before = slurp(bank);
  std::vector<unsigned char> journal, during;
  share.beforeRemoval = [&] {
    journal = slurp(bank + "-journal");
    during = slurp(bank);
  };
  {
    Installed installed(share);
    auto rs = mdb::Database::open(bank)->openTable("123");
    rs->append({{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("新题")}});
  }
  ASSERT_GE(journal.size(), 28u);
  auto get32 = [&](std::size_t at) {
    return std::uint32_t{journal[at]} | std::uint32_t{journal[at + 1]} << 8 |
           std::uint32_t{journal[at + 2]} << 16 | std::uint32_t{journal[at + 3]} << 24;
  };
  EXPECT_EQ(std::string(journal.begin(), journal.begin() + 8), "MDBJRNL1");
  const std::uint32_t ps = get32(8), n = get32(20);
  const std::uint64_t sizeBefore = get32(12) | std::uint64_t{get32(16)} << 32;
  ASSERT_EQ(ps, 4096u);
  ASSERT_EQ(journal.size(), 24 + std::size_t{n} * (4 + ps) + 4);
  std::uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i + 4 < journal.size(); ++i) sum = (sum ^ journal[i]) * 16777619u;
  EXPECT_EQ(sum, get32(journal.size() - 4));
  EXPECT_LE(std::uint64_t{n} * ps, during.size());
  EXPECT_EQ(sizeBefore, before.size());
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 24 + std::size_t{i} * (4 + ps);
    numbers.push_back(get32(at));
    ASSERT_LE((std::size_t{get32(at)} + 1) * ps, during.size());
    std::copy_n(journal.begin() + static_cast<std::ptrdiff_t>(at + 4), ps,
                during.begin() + static_cast<std::ptrdiff_t>(std::size_t{get32(at)} * ps));
  }
  during.resize(sizeBefore);
  EXPECT_TRUE(during == before) << "put back, the file is not as it was";
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_EQ(numbers.front(), numbers.back()) << "the journal carries no mark of the share";
  EXPECT_EQ(numbers.front(), 0u) << "the journal does not name its bank by page 0";
}

using ReadInDoubt = InDoubt;

// A reading of the table whose session was made anew while its read was under way (over
// SMB a small bank is read whole in one request) is not kept: another PC may have written
// in between. The next reading goes through.
TEST_F(ReadInDoubt, IsNotKept) {
  Installed installed(share);
  auto db = mdb::Database::open(bank);
  share.duringRead = [&] { share.reconnect(); };
  try {
    db->openTable("123");
    ADD_FAILURE() << "a reading in doubt was kept";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost);
    EXPECT_EQ(std::string(e.what()),
              "The connection to the file server was interrupted while reading the database. "
              "Try again.");
  }
  EXPECT_EQ(db->openTable("123")->size(), 1000u);
}

}  // namespace
