// Files a student may plant in the class folder, which every student can write: at the
// bank's name, at its undo copy's name, at its lock file's name. None is obeyed beyond what
// its owner could have done to the bank, the teacher's files stay as they were, nothing
// waits, and every refusal is in plain words. Cases that need other users run as root (the
// files are given to uid 2000, the teacher, and 2001, a student) and are skipped otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/file/vfs.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/installed_vfs.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

constexpr uid_t kTeacher = 2000, kStudent = 2001;
constexpr std::size_t kPage = 4096;  // the Jet 4 fixture's

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

void put32(std::string& j, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) j.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t fnv(const std::string& b) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : b) h = (h ^ c) * 16777619u;
  return h;
}

// A journal as the engine writes it: `records` (page number, bytes) of a bank that was
// `sizeBefore` bytes long, with `repeatFirst` the share mark.
std::string journal(std::uint64_t sizeBefore, const std::map<std::uint32_t, std::string>& records,
                    bool repeatFirst = false, std::uint32_t pageSize = kPage) {
  std::string j("MDBJRNL1", 8);
  put32(j, pageSize);
  put32(j, static_cast<std::uint32_t>(sizeBefore));
  put32(j, static_cast<std::uint32_t>(sizeBefore >> 32));
  put32(j, static_cast<std::uint32_t>(records.size() + (repeatFirst ? 1 : 0)));
  std::string first;
  for (const auto& [n, page] : records) {
    std::string r;
    put32(r, n);
    r += page;
    if (first.empty()) first = r;
    j += r;
  }
  if (repeatFirst) j += first;
  put32(j, fnv(j));
  return j;
}

// The journal that puts `after` back to `before`: every page that differs.
std::string journalBetween(const std::string& before, const std::string& after) {
  std::map<std::uint32_t, std::string> records;
  for (std::size_t at = 0; at < before.size(); at += kPage)
    if (before.compare(at, kPage, after, at, kPage) != 0)
      records[static_cast<std::uint32_t>(at / kPage)] = before.substr(at, kPage);
  return journal(before.size(), records);
}

// Writes one value into the fixture's first row; throws mdb::Error when refused.
void writeOne(const std::string& bank, const std::string& text) {
  auto rs = mdb::Database::open(bank)->openTable("Table1");
  rs->update({{static_cast<std::size_t>(rs->findColumn("A")), mdb::Value(text)}});
}

std::string firstA(const std::string& bank) {
  const auto out = run({"mdb-export", bank, "Table1"}).out;
  const auto rows = examdb_test::parseCsv(out);
  return rows.size() > 1 ? rows[1][0].text : std::string();
}

// What a call said when it failed ("" when it did not).
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const mdb::Error& e) {
    return e.what();
  }
  return "";
}

// Runs `f` and fails the test, rather than hang it, when it takes longer than `limit`.
template <class F>
void within(std::chrono::seconds limit, F&& f) {
  ::alarm(static_cast<unsigned>(limit.count() + 5));  // a hang ends the suite, not CI
  const auto start = std::chrono::steady_clock::now();
  f();
  ::alarm(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
}

// Runs `f` in a child process as `uid` (with no groups but `gid`); its exit status, or -1.
int as(uid_t uid, gid_t gid, const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
    int rc = 98;
    try {
      rc = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "as %u: %s\n", static_cast<unsigned>(uid), e.what());
    }
    ::_exit(rc);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class Planted : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
  // The class folder: a bank, the teacher's home beside it.
  writer_test::TempDir dir_{"writer-planted-"};
  std::string bank_ = dir_.copy(examdb_test::fixture("jet4/testV2000.mdb"));
  std::string jp_ = bank_ + "-journal";
  static bool root() { return ::geteuid() == 0; }
};

// A symlink at the bank's name to a teacher's file, with a journal beside the link whose one
// page holds shell commands: the check, a write and an opening refuse, nothing is written
// into the teacher's file, and the journal is not the target's.
TEST_F(Planted, ALinkAtTheBanksNameToATeachersFileWritesNothingIntoIt) {
  std::string shell;
  while (shell.size() < 2 * kPage) shell += "alias ls='ls --color'\n";  // longer than a page
  const std::string rc = dir_.write("bashrc", shell);
  const std::string teachers = bytes(rc);
  fs::remove(bank_);
  fs::create_symlink(rc, bank_);
  put(jp_, journal(kPage * 3, {{0, std::string(kPage, '#')}}));
  const std::string planted = bytes(jp_);
  within(std::chrono::seconds(5), [&] {
    EXPECT_NE(refusal([&] { mdb::Database::check(bank_); }).find("not an Access database"),
              std::string::npos);
    EXPECT_NE(refusal([&] { mdb::Database::open(bank_); }), "");
    EXPECT_NE(refusal([&] { mdb::Database::write(bank_); }), "");
  });
  EXPECT_EQ(bytes(rc), teachers);
  EXPECT_EQ(bytes(jp_), planted);
  // Where the file led to has a journal of its own (its owner's, so trusted), the Access
  // header is still checked first: refused, and both files keep their bytes.
  put(rc + "-journal", planted);
  EXPECT_NE(refusal([&] { mdb::Database::check(bank_); }).find("is not an Access database"),
            std::string::npos);
  EXPECT_NE(refusal([&] { mdb::Database::write(bank_)->tableNames(); }), "");
  EXPECT_EQ(bytes(rc), teachers);
  EXPECT_EQ(bytes(rc + "-journal"), planted);
}

// A write past the largest file its file system allows (EFBIG) is not said to be a full
// disk.
TEST_F(Planted, AFileTooLargeForItsFileSystemIsNotAFullDisk) {
  struct TooLarge : mdb::PosixVfs {
    ssize_t pwrite(int, const void*, std::size_t, off_t) override { return errno = EFBIG, -1; }
  } tooLarge;
  const writer_test::InstalledVfs installed(tooLarge);
  const std::string why = refusal([&] { writeOne(bank_, "x"); });
  EXPECT_EQ(why.find("disk is full"), std::string::npos) << why;
  EXPECT_NE(why.find("the file would grow past the largest size its file system allows"),
            std::string::npos)
      << why;
}

// A link at the bank's name to a teacher's other bank: read as the file it leads to, with
// that file's journal and lock; a journal planted beside the link (size before 0, which cut
// the teacher's bank to nothing) is not that bank's and is left alone. A write through a link
// another user made to a file that user does not own is refused, naming both.
TEST_F(Planted, ALinkAtTheBanksNameIsWorkedOnBesideItsTarget) {
  const writer_test::TempDir home("writer-planted-home-");
  const std::string privateBank = home.copy(examdb_test::fixture("jet4/testV2000.mdb"));
  const std::string teachers = bytes(privateBank);
  fs::remove(bank_);
  fs::create_symlink(privateBank, bank_);
  put(jp_, journal(0, {{1, std::string(kPage, 'x')}}));
  EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty());
  EXPECT_EQ(mdb::Database::check(bank_), std::vector<std::string>{});
  EXPECT_EQ(bytes(privateBank), teachers);
  EXPECT_TRUE(fs::exists(jp_));
  if (!root()) GTEST_SKIP() << "a link of another user needs root to make";
  ASSERT_EQ(::lchown(bank_.c_str(), kStudent, kStudent), 0);
  ASSERT_EQ(::chown(privateBank.c_str(), kTeacher, kTeacher), 0);
  const std::string why = refusal([&] { writeOne(bank_, "student's"); });
  EXPECT_NE(why.find("is a link to '" + privateBank + "' made by user 2001"), std::string::npos)
      << why;
  EXPECT_EQ(bytes(privateBank), teachers);
}

// Hostile headers from a user who may write the bank: each is no whole journal of it, so it
// is removed unread, the bank keeps its bytes, and reading goes on at once.
TEST_F(Planted, HostileJournalHeadersAreNotPutBack) {
  const std::string before = bytes(bank_);
  const std::string page(kPage, 'Z');
  struct Case {
    const char* name;
    std::string journal;
  };
  const Case cases[] = {
      {"size before 0", journal(0, {{1, page}})},
      {"size before 2^40", journal(std::uint64_t{1} << 40, {{1, page}})},
      {"size before not whole pages", journal(before.size() - 1, {{1, page}})},
      {"size before past the bank", journal(before.size() + kPage, {{1, page}})},
      {"page 0xFFFFFFFF", journal(before.size(), {{0xFFFFFFFFu, page}})},
      {"page past the size before",
       journal(before.size(), {{static_cast<std::uint32_t>(before.size() / kPage), page}})},
      {"another page size", journal(before.size(), {{1, std::string(2048, 'Z')}}, false, 2048)},
      {"page 0 of another bank", journal(before.size(), {{0, page}, {1, page}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(jp_, c.journal);
    within(std::chrono::seconds(2),
           [&] { EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty()); });
    EXPECT_FALSE(fs::exists(jp_));
    EXPECT_EQ(bytes(bank_), before);
  }
}

// A symlink at the journal's name to a teacher's file: reading goes on with the bank as it
// stands, the teacher's file keeps its bytes, the link is left; a write is refused, saying it
// is a link (not that it "cannot be removed"); a dangling link says the same.
TEST_F(Planted, ALinkAtTheJournalsNameIsLeftAndNeverWrittenThrough) {
  const std::string grades = dir_.write("grades.txt", "Li 92\nWang 88\n");
  for (const std::string& to : {grades, dir_ / "nothing-here"}) {
    SCOPED_TRACE(to);
    fs::remove(jp_);
    fs::create_symlink(to, jp_);
    const std::string before = bytes(bank_);
    EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty());
    const std::string why = refusal([&] { writeOne(bank_, "x"); });
    const passwd* me = ::getpwuid(::geteuid());
    EXPECT_NE(why.find("-journal' beside the database is a link made by " +
                       std::string(me ? me->pw_name : "") +
                       ", not a file this program made, so it was not used and was left as it "
                       "is; a teacher checks the database (examdb check) and removes that file."),
              std::string::npos)
        << why;
    EXPECT_EQ(why.find("cannot be removed"), std::string::npos) << why;
    const auto problems = mdb::Database::check(bank_);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("-journal' beside the database is a link"), std::string::npos);
    EXPECT_EQ(bytes(bank_), before);
    EXPECT_TRUE(fs::is_symlink(jp_));
  }
  EXPECT_EQ(bytes(grades), "Li 92\nWang 88\n");
}

// A FIFO (nobody writing it) at the journal's name, at the lock file's and at the bank's:
// every call answers within seconds, in plain words.
TEST_F(Planted, APipeBesideTheBankStopsNothing) {
  ASSERT_EQ(::mkfifo(jp_.c_str(), 0666), 0);
  within(std::chrono::seconds(3), [&] {
    EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty());
    const std::string why = refusal([&] { writeOne(bank_, "x"); });
    EXPECT_NE(why.find("is not a file but a pipe, a device or a folder, made by"),
              std::string::npos)
        << why;
    EXPECT_FALSE(mdb::Database::check(bank_).empty());
  });
  fs::remove(jp_);
  const std::string ldb = bank_.substr(0, bank_.size() - 4) + ".ldb";
  ASSERT_EQ(::mkfifo(ldb.c_str(), 0666), 0);
  within(std::chrono::seconds(3), [&] {
    // No Jet program holds the bank through a pipe: the save goes on.
    EXPECT_EQ(refusal([&] { writeOne(bank_, "past the pipe"); }), "");
    EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty());
  });
  EXPECT_EQ(firstA(bank_), "past the pipe");
  fs::remove(ldb);
  const std::string fifoBank = dir_ / "fifo.mdb";
  ASSERT_EQ(::mkfifo(fifoBank.c_str(), 0666), 0);
  within(std::chrono::seconds(3), [&] {
    EXPECT_NE(refusal([&] { mdb::Database::open(fifoBank); }).find("it is not a file"),
              std::string::npos);
    EXPECT_NE(refusal([&] { mdb::Database::check(fifoBank); }).find("it is not a file"),
              std::string::npos);
  });
}

// A journal whose owner could not have changed the bank is left as it is, named with its
// owner, whatever it says (a changed answer, a share mark that would hold every reader 8 s);
// the bank is read as it stands. Its owner's right decides: the bank's mode letting others
// write, or the group where the owner is in it.
TEST_F(Planted, AJournalIsPutBackOnlyWhereItsOwnerCouldHaveWrittenTheBank) {
  if (!root()) GTEST_SKIP() << "files of other users need root to make";
  const std::string before = bytes(bank_);
  writeOne(bank_, "student's answer");
  const std::string changed = bytes(bank_);
  // The key as the teacher keeps it is `changed`; the student's journal would put `before`
  // back, with the share mark.
  std::map<std::uint32_t, std::string> records;
  for (std::size_t at = 0; at < before.size(); at += kPage)
    if (before.compare(at, kPage, changed, at, kPage) != 0)
      records[static_cast<std::uint32_t>(at / kPage)] = before.substr(at, kPage);
  // Marked as written over a share: put back, it would be watched for 8 s.
  const std::string forged = journal(before.size(), records, true);
  const std::string honest = journal(before.size(), records);
  const passwd* daemon = ::getpwnam("daemon");
  struct Case {
    const char* name;
    uid_t owner;
    mode_t bankMode;
    gid_t bankGroup;
    bool putBack;
  };
  const Case cases[] = {
      {"bank 644", kStudent, 0644, kTeacher, false},
      {"bank 664, not in its group", kStudent, 0664, kTeacher, false},
      {"bank 666", kStudent, 0666, kTeacher, true},
      {"the bank's owner's", kTeacher, 0644, kTeacher, true},
      {"bank 664, in its group", daemon ? daemon->pw_uid : kStudent, 0664,
       daemon ? daemon->pw_gid : kTeacher, daemon != nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(bank_, changed);
    ASSERT_EQ(::chown(bank_.c_str(), kTeacher, c.bankGroup), 0);
    ASSERT_EQ(::chmod(bank_.c_str(), c.bankMode), 0);
    put(jp_, c.putBack ? honest : forged);
    ASSERT_EQ(::chown(jp_.c_str(), c.owner, c.owner), 0);
    within(std::chrono::seconds(2),
           [&] { EXPECT_FALSE(mdb::Database::open(bank_)->tableNames().empty()); });
    if (c.putBack) {
      EXPECT_EQ(bytes(bank_), before);
      EXPECT_FALSE(fs::exists(jp_));
      continue;
    }
    EXPECT_EQ(bytes(bank_), changed);
    EXPECT_EQ(firstA(bank_), "student's answer");
    EXPECT_EQ(bytes(jp_), forged);
    const auto problems = mdb::Database::check(bank_);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("belongs to user 2001, who may not change the database"),
              std::string::npos)
        << problems[0];
    EXPECT_NE(refusal([&] { writeOne(bank_, "x"); }).find("The changes cannot be saved"),
              std::string::npos);
    EXPECT_EQ(bytes(bank_), changed);
  }
}

// A journal left by another student's crashed PC in a sticky folder, which this student may
// not remove but may write (the folder keeps the bank's rights on new files): put back,
// blanked through its descriptor, and written over by the next save, which lands; nothing
// waits on "could not be removed".
TEST_F(Planted, ACrashedClassmatesJournalInAStickyFolderIsPutBackAndTheClassSavesOn) {
  if (!root()) GTEST_SKIP() << "other users' files need root to make";
  const std::string before = bytes(bank_);
  writeOne(bank_, "cut off");
  const std::string half = bytes(bank_);
  put(bank_, half);
  put(jp_, journalBetween(before, half));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  ASSERT_EQ(::chown(bank_.c_str(), kTeacher, kTeacher), 0);
  ASSERT_EQ(::chmod(bank_.c_str(), 0666), 0);
  ASSERT_EQ(::chown(jp_.c_str(), kStudent, kStudent), 0);
  ASSERT_EQ(::chmod(jp_.c_str(), 0666), 0);
  const std::string bank = bank_;
  const int rc = as(2002, 2002, [&] {
    if (mdb::Database::open(bank)->tableNames().empty()) return 1;
    if (bytes(bank) != before) return 2;
    writeOne(bank, "saved by another PC");
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(firstA(bank_), "saved by another PC");
  ASSERT_TRUE(fs::exists(jp_));  // the folder keeps it, blank
  EXPECT_EQ(bytes(jp_).substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(mdb::Database::check(bank_), std::vector<std::string>{});
}

}  // namespace

namespace {

// A bank grown sparse past what Access can hold (truncate -s 1T): the check says so and
// checks it only as far as an Access database reaches, the rest of it as it does any bank.
TEST_F(Planted, ABankMadeHugeIsCheckedAsFarAsAccessReaches) {
  fs::resize_file(bank_, std::uintmax_t{1} << 40);
  const auto problems = mdb::Database::check(bank_);
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems[0],
            "the file is 1048576 MB long, more than the 2048 MB an Access database of its kind "
            "can be; Access refuses it, and nothing past that was checked");
}

}  // namespace

namespace {

// The journal a save on this machine's disk writes, read as an older version of the program
// reads it (magic, page size, records the file can hold, length, sum): whole, its records
// put back in order give the bank as it was, and its first record, page 0 as it is, names
// the bank.
TEST_F(Planted, AJournalNamingItsBankIsWholeForOlderReaders) {
  struct Watch : mdb::PosixVfs {
    std::string bank, journal, during;
    int unlink(const char* path) override {
      if (std::string(path) == bank + "-journal") {
        journal = bytes(path);
        during = bytes(bank);
      }
      return PosixVfs::unlink(path);
    }
  } watch;
  watch.bank = bank_;
  const std::string before = bytes(bank_);
  {
    const writer_test::InstalledVfs installed(watch);
    writeOne(bank_, "changed");
  }
  const std::string& j = watch.journal;
  ASSERT_GE(j.size(), 28u);
  auto get32 = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(j[at])} |
           std::uint32_t{static_cast<unsigned char>(j[at + 1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(j[at + 2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(j[at + 3])} << 24;
  };
  EXPECT_EQ(j.substr(0, 8), "MDBJRNL1");
  const std::uint32_t ps = get32(8), n = get32(20);
  ASSERT_EQ(ps, kPage);
  ASSERT_EQ(j.size(), 24 + std::size_t{n} * (4 + ps) + 4);
  EXPECT_EQ(fnv(j.substr(0, j.size() - 4)), get32(j.size() - 4));
  EXPECT_LE(std::uint64_t{n} * ps, watch.during.size());
  std::string during = watch.during;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 24 + std::size_t{i} * (4 + ps);
    ASSERT_LE((std::size_t{get32(at)} + 1) * ps, during.size());
    during.replace(std::size_t{get32(at)} * ps, ps, j, at + 4, ps);
  }
  during.resize(get32(12) | std::uint64_t{get32(16)} << 32);
  EXPECT_TRUE(during == before) << "put back, the bank is not as it was";
  ASSERT_GE(n, 2u);
  EXPECT_EQ(get32(24), 0u) << "the first record is not page 0";
  EXPECT_EQ(j.compare(28, ps, before, 0, ps), 0) << "page 0's record is not the bank's page 0";
}

}  // namespace
