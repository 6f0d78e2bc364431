// Jet's lock file beside a bank: who it names and who is live, as `examdb users` and
// `examdb check` show them, and every kind of write refused, with the bank as it was,
// while another process holds a lock in it. The lock file is never changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"
#include "mdb/format/format.h"
#include "mdb/format/header.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/lock_holder.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::LockHolder;
using examdb_test::run;

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An entry as Jet writes it: 32 bytes of machine name, 32 of user name, NUL-padded.
std::string entry(std::string machine, std::string user) {
  machine.resize(32, '\0');
  user.resize(32, '\0');
  return machine + user;
}

std::string replaced(std::string text, const std::string& with) {
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, with);
  return text;
}

// Sets the code page a Jet 4 bank's header names, under the header's obfuscation.
void setCodePage(const std::string& path, std::uint16_t codePage) {
  std::string head = bytes(path).substr(0, mdb::kHeaderBytes);
  auto* p = reinterpret_cast<std::uint8_t*>(head.data());
  const std::span region(p + mdb::fmt::kHeaderObfuscatedStart,
                         mdb::fmt::kJet4.headerObfuscatedLength);
  mdb::rc4(mdb::fmt::kHeaderKey, region);
  p[mdb::fmt::kCodePage] = static_cast<std::uint8_t>(codePage);
  p[mdb::fmt::kCodePage + 1] = static_cast<std::uint8_t>(codePage >> 8);
  mdb::rc4(mdb::fmt::kHeaderKey, region);
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
      .write(head.data(), head.size());
}

enum class Bank { Jet4, Jet4Gbk, Jet3 };

// Where each kind of bank takes the test's writes.
struct Target {
  const char* table;
  const char* column;  // text column the post (first row) and the append set
  const char* where;   // examdb update's rows
  const char* set;     // and what it sets
  const char* csv;     // a row to import
};
Target targetOf(Bank bank) {
  if (bank == Bank::Jet3) return {"Table", "b", "a=v", "b=updated", "a,b\nimported,x\n"};
  return {"123", "a", "ID=1", "b=updated", "question,a\nimported,x\n"};
}

struct Hold {
  std::optional<LockHolder::Kind> kind;  // none: nobody holds a lock
  off_t from = 0, length = 0;
};
constexpr off_t kSlot0 = 0x10000001;
constexpr auto kPosix = LockHolder::Kind::Posix;
constexpr auto kOfd = LockHolder::Kind::Ofd;

struct Case {
  const char* name;
  Bank bank;
  std::optional<std::string> lockFile;  // its bytes; none: there is none, or a folder
  bool folder;                          // a folder stands at the lock file's name
  Hold hold;
  std::string users;     // `examdb users`: its output,
  std::string usersErr;  // its standard error ("{}": the lock file's path)
  int usersExit;         // and exit status
  std::string refusal;   // every write's error; empty: the writes go through
  // Making a new bank where the lock file stands, when that is refused otherwise: the
  // names are decoded as the new bank's code page (1252) would.
  const char* createRefusal = nullptr;
  // The lock file's name: Access 2007 and later keep it as .laccdb, for a bank of either
  // extension.
  const char* lockName = "chose.ldb";
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const std::string kDamagedShort =
    "examdb: The lock file '{}' is damaged: it ends part way through an entry.\n";
const std::string kUnnamed =
    "'chose.mdb' is open in another program; changes cannot be saved until it is closed.";

const Case kCases[] = {
    {"no lock file", Bank::Jet4, std::nullopt, false, {}, "", "", 0, ""},
    {"a stale lock file: no lock held",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin"),
     false,
     {},
     "TEACHER-PC\tAdmin\tstale\n",
     "",
     0,
     ""},
    {"live: a classic POSIX lock on its slot",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin"),
     false,
     {kPosix, kSlot0, 1},
     "TEACHER-PC\tAdmin\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot be "
     "saved until it is closed."},
    {"live: an open file description lock on its slot",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin"),
     false,
     {kOfd, kSlot0, 1},
     "TEACHER-PC\tAdmin\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot be "
     "saved until it is closed."},
    {"live: a lock on its slot in chose.laccdb",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin"),
     false,
     {kOfd, kSlot0, 1},
     "TEACHER-PC\tAdmin\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot be "
     "saved until it is closed.",
     nullptr,
     "chose.laccdb"},
    {"the second slot locked: only its entry is live",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin") + entry("LAB-07", "student"),
     false,
     {kPosix, kSlot0 + 1, 1},
     "TEACHER-PC\tAdmin\tstale\nLAB-07\tstudent\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on LAB-07 (user student); changes cannot be saved "
     "until it is closed."},
    {"a lock on no slot: every entry is live",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin") + entry("TEACHER-PC", "Marking") + entry("LAB-07", "student"),
     false,
     {kOfd, 0, 3 * 64},
     "TEACHER-PC\tAdmin\tlive\nTEACHER-PC\tMarking\tlive\nLAB-07\tstudent\tlive\n",
     "",
     0,
     "'chose.mdb' is open in other programs on TEACHER-PC (users Admin and Marking) and LAB-07 "
     "(user student); changes cannot be saved until it is closed."},
    {"names filling all 32 bytes",
     Bank::Jet4,
     entry("ABCDEFGHIJKLMNOPQRSTUVWXYZ-12345", "abcdefghijklmnopqrstuvwxyz.67890") +
         entry("NEXT", "one"),
     false,
     {kOfd, kSlot0, 1},
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ-12345\tabcdefghijklmnopqrstuvwxyz.67890\tlive\nNEXT\tone\tstale\n",
     "",
     0,
     "'chose.mdb' is open in another program on ABCDEFGHIJKLMNOPQRSTUVWXYZ-12345 (user "
     "abcdefghijklmnopqrstuvwxyz.67890); changes cannot be saved until it is closed."},
    {"non-ASCII names in a Jet 3 bank's code page 1252, a control character shown as such",
     Bank::Jet3,
     entry("B\xDCRO-3", "J\xFCrgen\x1B[2J"),
     false,
     {kPosix, kSlot0, 1},
     "BÜRO-3\tJürgen\uFFFD[2J\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on BÜRO-3 (user Jürgen\uFFFD[2J); changes cannot "
     "be saved until it is closed."},
    {"non-ASCII names in a Jet 4 bank's code page 936",
     Bank::Jet4Gbk,
     entry("JIAOSHI-PC", "\xCD\xF5\xCF\xC8\xC9\xFA"),
     false,
     {kOfd, kSlot0, 1},
     "JIAOSHI-PC\t王先生\tlive\n",
     "",
     0,
     "'chose.mdb' is open in another program on JIAOSHI-PC (user 王先生); changes cannot be "
     "saved until it is closed.",
     "'chose.mdb' is open in another program on JIAOSHI-PC (user ÍõÏÈÉú); changes cannot be "
     "saved until it is closed."},
    {"a short file, no lock", Bank::Jet4, "TEACHER", false, {}, "", kDamagedShort, 1, ""},
    {"a short file, locked",
     Bank::Jet4,
     "TEACHER",
     false,
     {kOfd, 0, 0},
     "",
     kDamagedShort,
     1,
     kUnnamed},
    {"an entry and part of another, live",
     Bank::Jet4,
     entry("TEACHER-PC", "Admin") + "LAB",
     false,
     {kPosix, kSlot0, 1},
     "TEACHER-PC\tAdmin\tlive\n",
     kDamagedShort,
     1,
     "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot be "
     "saved until it is closed."},
    {"an empty file, locked",
     Bank::Jet4,
     "",
     false,
     {kOfd, 0, 0},
     "",
     "examdb: '{}' is held by a program it does not name.\n",
     0,
     kUnnamed},
    {"a folder of that name",
     Bank::Jet4,
     std::nullopt,
     true,
     {},
     "",
     "examdb: The lock file '{}' is damaged: it is not a file.\n",
     1,
     ""},
};

class JetLock : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
  void TearDown() override { mdb::stopRuntime(); }
};

// A case's test name: "a stale lock file" -> "AStaleLockFile".
std::string testName(const char* words) {
  std::string name;
  bool up = true;
  for (const char* p = words; *p; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (std::isalnum(ch)) name += static_cast<char>(up ? std::toupper(ch) : ch);
    up = !std::isalnum(ch);
  }
  return name;
}

std::string absolute(const std::string& path) {
  return fs::absolute(path).lexically_normal().string();
}

// Runs `write`; checks it went through, or failed with exactly `refusal`.
template <typename Write>
void expectWrite(const char* what, const std::string& refusal, Write write) {
  SCOPED_TRACE(what);
  try {
    write();
    EXPECT_EQ(refusal, "") << "went through";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.what(), refusal);
  }
}

void expectExamdb(const char* what, const std::string& refusal,
                  const std::vector<std::string>& args) {
  SCOPED_TRACE(what);
  std::vector<std::string> argv{examdb_test::examdbProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run(argv);
  EXPECT_EQ(r.exitCode, refusal.empty() ? 0 : 1) << r.err;
  if (!refusal.empty()) {
    EXPECT_EQ(r.err, "examdb: " + refusal + "\n");
  }
}

TEST_P(JetLock, NamesUsersAndRefusesWritesWhileOneIsIn) {
  const Case& c = GetParam();
  writer_test::TempDir dir("jet-lock-");
  const std::string bank = dir / "chose.mdb", lockFile = dir / c.lockName;
  const Target t = targetOf(c.bank);
  if (c.bank == Bank::Jet3) {
    fs::copy_file(examdb_test::fixture("jet3/delTestV1997.mdb"), bank);
    fs::permissions(bank, fs::perms::owner_write, fs::perm_options::add);
  } else {
    const std::string csv = dir.write("q.csv", "question,a,b,c,d,answer\nQ1,a1,b1,c1,d1,A\n");
    ASSERT_EQ(run({examdb_test::examdbProgram(), "import", bank, "123", csv}).exitCode, 0);
    if (c.bank == Bank::Jet4Gbk) setCodePage(bank, 936);
  }
  if (c.lockFile) dir.write(c.lockName, *c.lockFile);
  if (c.folder) fs::create_directory(lockFile);
  const std::string lockBytes = c.lockFile ? bytes(lockFile) : "";
  struct stat lockBefore {};
  const bool lockExists = ::stat(lockFile.c_str(), &lockBefore) == 0;
  std::optional<LockHolder> holder;
  if (c.hold.kind) holder.emplace(lockFile, *c.hold.kind, c.hold.from, c.hold.length);

  const auto users = run({examdb_test::examdbProgram(), "users", bank});
  EXPECT_EQ(users.out, c.users);
  EXPECT_EQ(users.err, replaced(c.usersErr, absolute(lockFile)));
  EXPECT_EQ(users.exitCode, c.usersExit);
  const auto check = run({examdb_test::examdbProgram(), "check", bank});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  if (!c.refusal.empty()) {  // the live users come first
    const std::string named = c.refusal.substr(0, c.refusal.find(';')) + ".\n";
    EXPECT_EQ(check.out.rfind(named, 0), 0u) << check.out;
  }

  // Every way of writing: a post and an append as the window makes them, examdb's update
  // and import, and making a new bank where a lock file stands.
  const std::string before = bytes(bank);
  const std::string csv = dir.write("more.csv", t.csv);
  expectWrite("post", c.refusal, [&] {
    auto rs = mdb::Database::open(bank)->openTable(t.table);
    rs->update({{static_cast<std::size_t>(rs->findColumn(t.column)), mdb::Value("posted")}});
  });
  expectWrite("append", c.refusal, [&] {
    auto rs = mdb::Database::open(bank)->openTable(t.table);
    rs->append({{static_cast<std::size_t>(rs->findColumn(t.column)), mdb::Value("appended")}});
  });
  expectExamdb("update", c.refusal, {"update", bank, t.table, "--where", t.where, "--set", t.set});
  expectExamdb("import", c.refusal, {"import", bank, t.table, csv});
  if (!c.refusal.empty()) {
    EXPECT_EQ(bytes(bank), before);
    EXPECT_FALSE(fs::exists(bank + "-journal"));
  } else if (examdb_test::onPath("mdb-export")) {
    const auto exported = run({"mdb-export", bank, t.table});
    for (const char* written : {"posted", "appended", "updated", "imported"}) {
      EXPECT_NE(exported.out.find(written), std::string::npos) << written << exported.out;
    }
  }
  fs::rename(bank, dir / "kept.mdb");
  const std::string createRefusal = c.createRefusal ? c.createRefusal : c.refusal;
  expectWrite("create", createRefusal, [&] {
    mdb::Database::create(bank, {mdb::NewTable{"q", {{"text", mdb::Kind::Text, 50}}, {}}});
  });
  fs::remove(bank);
  expectExamdb("import into a new bank", createRefusal, {"import", bank, "123", csv});
  EXPECT_EQ(fs::exists(bank), c.refusal.empty());
  fs::remove(bank);
  fs::rename(dir / "kept.mdb", bank);

  // Untouched: the same bytes, the same times, still there.
  struct stat lockAfter {};
  EXPECT_EQ(::stat(lockFile.c_str(), &lockAfter) == 0, lockExists);
  if (lockExists) {
    EXPECT_EQ(lockAfter.st_mtim.tv_sec, lockBefore.st_mtim.tv_sec);
    EXPECT_EQ(lockAfter.st_mtim.tv_nsec, lockBefore.st_mtim.tv_nsec);
    EXPECT_EQ(lockAfter.st_ctim.tv_nsec, lockBefore.st_ctim.tv_nsec);
    if (!c.folder) {
      EXPECT_EQ(bytes(lockFile), lockBytes);
    }
  }

  // Once the other program has let go, what was refused goes through.
  if (holder) {
    holder->release();
    expectWrite("post after the other program closed", "", [&] {
      auto rs = mdb::Database::open(bank)->openTable(t.table);
      rs->update({{static_cast<std::size_t>(rs->findColumn(t.column)), mdb::Value("later")}});
    });
    const auto users = run({examdb_test::examdbProgram(), "users", bank});
    EXPECT_EQ(users.out.find("\tlive\n"), std::string::npos) << users.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JetLock, testing::ValuesIn(kCases),
                         [](const auto& info) { return testName(info.param.name); });

}  // namespace

namespace {

// The kernel's calls, with those on one file recorded, and one kind of them failed with
// `error` when asked.
class WatchingVfs : public mdb::PosixVfs {
 public:
  explicit WatchingVfs(std::string path) : path_(std::move(path)) {}
  ~WatchingVfs() override { mdb::installVfs(nullptr); }

  std::vector<std::string> calls;  // "open 0", "lock 36", "pread", ...
  std::string failing;             // the call to fail, "lock 36" for F_OFD_GETLK
  int error = 0;
  bool allClosed() const { return fds_.empty(); }  // every descriptor opened on the file

  int open(const char* path, int flags, mode_t mode) override {
    if (path_ != path) return PosixVfs::open(path, flags, mode);
    if (fails("open", flags & (O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND))) return -1;
    const int fd = PosixVfs::open(path, flags, mode);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  int stat(const char* path, struct stat* out) override {
    return named("stat", path) ? -1 : PosixVfs::stat(path, out);
  }
  int unlink(const char* path) override {
    return named("unlink", path) ? -1 : PosixVfs::unlink(path);
  }
  int link(const char* from, const char* to) override {
    return named("link", from) || named("link", to) ? -1 : PosixVfs::link(from, to);
  }
  int rename(const char* from, const char* to) override {
    return named("rename", from) || named("rename", to) ? -1 : PosixVfs::rename(from, to);
  }
  int truncate(const char* path, off_t size) override {
    return named("truncate", path) ? -1 : PosixVfs::truncate(path, size);
  }
  int close(int fd) override {
    if (mine(fd)) {
      fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
      calls.push_back("close");
    }
    return PosixVfs::close(fd);
  }
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    return mine(fd) && fails("pread") ? -1 : PosixVfs::pread(fd, buf, n, at);
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) override {
    return mine(fd) && fails("pwrite") ? -1 : PosixVfs::pwrite(fd, buf, n, at);
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    return mine(fd) && fails("write") ? -1 : PosixVfs::write(fd, buf, n);
  }
  int fsync(int fd) override { return mine(fd) && fails("fsync") ? -1 : PosixVfs::fsync(fd); }
  int ftruncate(int fd, off_t size) override {
    return mine(fd) && fails("ftruncate") ? -1 : PosixVfs::ftruncate(fd, size);
  }
  int fstat(int fd, struct stat* out) override {
    return mine(fd) && fails("fstat") ? -1 : PosixVfs::fstat(fd, out);
  }
  int lock(int fd, int command, struct flock* range) override {
    return mine(fd) && fails("lock", command) ? -1 : PosixVfs::lock(fd, command, range);
  }

 private:
  bool mine(int fd) const { return std::find(fds_.begin(), fds_.end(), fd) != fds_.end(); }
  bool named(const char* call, const char* path) { return path_ == path && fails(call); }
  // Records the call; true when it is to fail (errno set).
  bool fails(const std::string& call, std::optional<int> detail = std::nullopt) {
    const std::string c = detail ? call + " " + std::to_string(*detail) : call;
    calls.push_back(c);
    if (c != failing) return false;
    errno = error;
    return true;
  }

  std::string path_;
  std::vector<int> fds_;
};

struct Fault {
  const char* name;
  std::string failing;
  int error;
  std::string refusal;  // "{}": the lock file's path
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

const std::string kLive =
    "'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes cannot be saved "
    "until it is closed.";

const Fault kFaults[] = {
    {"nothing fails", "", 0, kLive},
    {"the open is refused", "open " + std::to_string(O_RDONLY), EACCES,
     "Could not read the lock file '{}'; you have no permission to use it."},
    {"the read fails", "pread", EIO,
     "Could not read the lock file '{}'; the disk or the file server reported a failure to read "
     "or write it. Try again."},
    {"the server went away", "pread", EHOSTDOWN,
     "Could not read the lock file '{}'; the connection to the file server was interrupted. Try "
     "again."},
    {"the locks cannot be tested", "lock " + std::to_string(F_OFD_GETLK), ENOLCK,
     "Could not test the locks of the lock file '{}'; the file server takes no locks."},
    // A kernel or file system without open file description locks.
    {"no open file description locks", "lock " + std::to_string(F_OFD_GETLK), EINVAL, kLive},
};

class JetLockCalls : public testing::TestWithParam<Fault> {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
  void TearDown() override { mdb::stopRuntime(); }
};

// A post on a bank a Jet user is in, with one of the lock file's calls failing: refused
// with a plain sentence and nothing written. The lock file is opened for reading only,
// its locks only tested, and nothing else is done to it; every call goes through the Vfs.
TEST_P(JetLockCalls, AreOnlyReadsAndTestsAndAFailureRefusesTheWrite) {
  const Fault& f = GetParam();
  writer_test::TempDir dir("jet-lock-calls-");
  const std::string bank = dir / "chose.mdb";
  const std::string csv = dir.write("q.csv", "question,a,b,c,d,answer\nQ1,a1,b1,c1,d1,A\n");
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", bank, "123", csv}).exitCode, 0);
  const std::string lockFile = absolute(dir.write("chose.ldb", entry("TEACHER-PC", "Admin")));
  LockHolder holder(lockFile, kOfd, kSlot0, 1);
  const std::string before = bytes(bank);

  WatchingVfs vfs(lockFile);
  vfs.failing = f.failing;
  vfs.error = f.error;
  mdb::installVfs(&vfs);
  expectWrite("post", replaced(f.refusal, lockFile), [&] {
    auto rs = mdb::Database::open(bank)->openTable("123");
    rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
  });
  mdb::installVfs(nullptr);

  EXPECT_EQ(bytes(bank), before);
  EXPECT_EQ(bytes(lockFile), entry("TEACHER-PC", "Admin"));
  ASSERT_FALSE(vfs.calls.empty());
  EXPECT_EQ(vfs.calls.front(), "open " + std::to_string(O_RDONLY));
  const std::set<std::string> allowed = {
      "open " + std::to_string(O_RDONLY), "fstat", "pread", "lock " + std::to_string(F_OFD_GETLK),
      "lock " + std::to_string(F_GETLK),  "close"};
  for (const std::string& call : vfs.calls) EXPECT_TRUE(allowed.count(call)) << call;
  EXPECT_TRUE(vfs.allClosed());
}

INSTANTIATE_TEST_SUITE_P(Faults, JetLockCalls, testing::ValuesIn(kFaults),
                         [](const auto& info) { return testName(info.param.name); });

// The lock file on an NFS mount whose server answers a lock test from its own state, not
// from the locks on its file (seen of nfs-ganesha): every test says "free".
class StaleTestVfs : public mdb::PosixVfs {
 public:
  explicit StaleTestVfs(std::string path) : path_(std::move(path)) {}
  ~StaleTestVfs() override { mdb::installVfs(nullptr); }

  std::vector<short> taken;  // lock types asked for on the lock file

  int open(const char* path, int flags, mode_t mode) override {
    const int fd = PosixVfs::open(path, flags, mode);
    if (fd >= 0 && path_ == path) fds_.insert(fd);
    return fd;
  }
  int close(int fd) override {
    fds_.erase(fd);
    return PosixVfs::close(fd);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0 && fds_.count(fd)) out->f_type = 0x6969;  // NFS
    return rc;
  }
  int lock(int fd, int command, struct flock* range) override {
    if (fds_.count(fd) && (command == F_OFD_GETLK || command == F_GETLK)) {
      range->l_type = F_UNLCK;
      return 0;
    }
    if (fds_.count(fd)) taken.push_back(range->l_type);
    return PosixVfs::lock(fd, command, range);
  }

 private:
  std::string path_;
  std::set<int> fds_;
};

// On NFS the lock file's ranges are taken for an instant rather than tested, so a Jet
// user's lock is seen where the server's test misses it; each taken lock is let go.
TEST(JetLockOverNfs, ALockTheServersTestMissesIsSeenByTakingTheRange) {
  ASSERT_TRUE(mdb::startRuntime());
  writer_test::TempDir dir("jet-lock-nfs-");
  const std::string bank = dir / "chose.mdb";
  const std::string csv = dir.write("q.csv", "question,a,b,c,d,answer\nQ1,a1,b1,c1,d1,A\n");
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", bank, "123", csv}).exitCode, 0);
  const std::string lockFile = absolute(dir.write("chose.ldb", entry("TEACHER-PC", "Admin")));
  auto post = [&] {
    auto rs = mdb::Database::open(bank)->openTable("123");
    rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
  };
  {
    LockHolder holder(lockFile, kOfd, kSlot0, 1);
    const std::string before = bytes(bank);
    StaleTestVfs vfs(lockFile);
    mdb::installVfs(&vfs);
    expectWrite("while Jet holds its slot", kLive, post);
    mdb::installVfs(nullptr);
    EXPECT_EQ(bytes(bank), before);
    EXPECT_FALSE(vfs.taken.empty());
    for (std::size_t i = 0; i < vfs.taken.size(); ++i) {
      // A read lock, let go whenever it was had: the whole file, the slots, the one slot.
      if (vfs.taken[i] == F_RDLCK && i + 1 < vfs.taken.size() && vfs.taken[i + 1] == F_UNLCK)
        ++i;
      else
        EXPECT_EQ(vfs.taken[i], F_RDLCK) << i;  // refused: nothing to let go
    }
  }
  StaleTestVfs vfs(lockFile);
  mdb::installVfs(&vfs);
  expectWrite("once Jet let go", "", post);
  mdb::installVfs(nullptr);
  EXPECT_EQ(vfs.taken, (std::vector<short>{F_RDLCK, F_UNLCK}));
  EXPECT_EQ(bytes(lockFile), entry("TEACHER-PC", "Admin"));
  mdb::stopRuntime();
}

// The lock file is looked up before the write lock is taken; a post that had to wait for
// another writer looks again under the lock, and so sees a Jet user who came in meanwhile.
TEST(JetLockWhileWaiting, AUserWhoCameInWhileThePostWaitedIsSeen) {
  ASSERT_TRUE(mdb::startRuntime());
  writer_test::TempDir dir("jet-lock-wait-");
  const std::string bank = dir / "chose.mdb", lockFile = dir / "chose.ldb";
  const std::string csv = dir.write("q.csv", "question,a,b,c,d,answer\nQ1,a1,b1,c1,d1,A\n");
  ASSERT_EQ(run({examdb_test::examdbProgram(), "import", bank, "123", csv}).exitCode, 0);
  auto rs = mdb::Database::open(bank)->openTable("123");
  const std::string before = bytes(bank);

  // Another writer of this engine holds the bank's write lock.
  const int other = ::open(bank.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = mdb::kWriteLockByte;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  std::optional<LockHolder> jet;
  std::thread teacher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(lockFile, std::ios::binary) << entry("TEACHER-PC", "Admin");
    jet.emplace(lockFile, kOfd, kSlot0, 1);
    ::close(other);  // the other writer is done
  });
  expectWrite("post", kLive, [&] {
    rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
  });
  teacher.join();
  EXPECT_EQ(bytes(bank), before);
  EXPECT_FALSE(fs::exists(bank + "-journal"));
  jet.reset();
  expectWrite("post once Jet let go", "", [&] {
    rs->update({{static_cast<std::size_t>(rs->findColumn("a")), mdb::Value("posted")}});
  });
  mdb::stopRuntime();
}

}  // namespace

namespace {

// Cuts the process off as the journal's removal is asked for: the write was made and its
// journal stands whole.
class CutOffAtRemoval : public mdb::PosixVfs {
 public:
  int unlink(const char* path) override {
    if (std::string(path).ends_with("-journal")) _exit(0);
    return PosixVfs::unlink(path);
  }
};

}  // namespace

// Undoing a write that was cut off is a write too: while a Jet program holds the bank, a
// reader, the opening of its table and the check refuse, naming who has it open, and leave
// the file and the journal as they were; once it is closed the next reader puts it back.
TEST(JetLockUndo, AJournalIsNotPutBackWhileAJetUserIsIn) {
  ASSERT_TRUE(mdb::startRuntime());
  writer_test::TempDir dir("jet-undo-");
  const std::string bank = dir / "chose.mdb", journal = bank + "-journal";
  std::filesystem::copy_file(examdb_test::fixture("banks/jet4-1000-questions.mdb"), bank);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CutOffAtRemoval cut;
    mdb::installVfs(&cut);
    auto rs = mdb::Database::open(bank)->openTable("123");
    rs->update(
        {{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("被打断的保存")}});
    _exit(3);  // the journal's removal was never asked for
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(journal));
  const std::string bankBefore = bytes(bank), journalBefore = bytes(journal);

  std::ofstream(dir / "chose.ldb", std::ios::binary) << entry("TEACHER-PC", "Admin");
  LockHolder access(dir / "chose.ldb", kOfd, kSlot0, 1);
  auto refusal = [](const char* doing) {
    return std::string(
               "'chose.mdb' is open in another program on TEACHER-PC (user Admin), and "
               "a save that was cut off must be undone before it can be ") +
           doing + "; close that program, then try again.";
  };
  struct Path {
    const char* name;
    std::function<void()> run;
    const char* doing;
  };
  const Path paths[] = {
      {"the table opened", [&] { mdb::Database::open(bank)->openTable("123"); }, "read"},
      {"the tables listed", [&] { mdb::Database::open(bank)->tableNames(); }, "read"},
      {"the check", [&] { mdb::Database::check(bank); }, "checked"},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    try {
      p.run();
      ADD_FAILURE() << "not refused";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::HeldByJet);
      EXPECT_EQ(std::string(e.what()), refusal(p.doing));
    }
    EXPECT_EQ(bytes(bank), bankBefore);
    EXPECT_EQ(bytes(journal), journalBefore);
  }
  for (const char* command : {"check", "export"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> argv{examdb_test::examdbProgram(), command, bank};
    if (std::string(command) == "export") argv.push_back("123");
    const auto r = run(argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "examdb: " + refusal(argv.size() == 3 ? "checked" : "read") + "\n");
    EXPECT_EQ(bytes(bank), bankBefore);
    EXPECT_EQ(bytes(journal), journalBefore);
  }

  access.release();
  auto rs = mdb::Database::open(bank)->openTable("123");
  EXPECT_NE(rs->value(static_cast<std::size_t>(rs->findColumn("question"))).toText(),
            "被打断的保存");
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(run({examdb_test::examdbProgram(), "check", bank}).exitCode, 0);
  mdb::stopRuntime();
}
