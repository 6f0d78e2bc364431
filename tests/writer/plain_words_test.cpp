// A file server that stalls or drops its sessions fails calls with the system's errors
// (EIO from an NFS client whose lease ran out, EAGAIN from an SMB client making its session
// anew). A student reads what became of them: plain words, never the system's own.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/vfs.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/writer/installed_vfs.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An NFS share whose calls of one kind on the bank fail with `error`.
class FailingShare : public mdb::PosixVfs {
 public:
  // Each value picks one kind of call to fail. Open fails by path, but Read, Size and PutBack see
  // only a descriptor, so once armed they fail pread, lseek or pwrite on whatever file it belongs
  // to.
  enum Call { Open, Read, Size, PutBack };
  Call call = Open;
  int error = 0;
  // While false, calls reach the real file system, so the test can open the bank normally and then
  // arm the share to fail the next step.
  bool armed = false;
  int open(const char* path, int flags, mode_t mode) override {
    // The comma sets errno first and then returns -1, as a failed system call does. Paths with
    // another ending, such as the bank's "-journal", still open.
    if (armed && call == Open && std::string(path).ends_with(".mdb")) return errno = error, -1;
    // O_DIRECT is masked out because some file systems refuse it with EINVAL, which would be an
    // error the case did not ask for.
    return PosixVfs::open(path, flags & ~O_DIRECT, mode);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    // Only the type is replaced, and only after the real call succeeded, so the local temp folder
    // passes for a share while its other figures stay true.
    if (rc == 0) out->f_type = 0x6969;
    return rc;
  }
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    if (armed && call == Read) return errno = error, -1;
    return PosixVfs::pread(fd, buf, n, at);
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) override {
    if (armed && call == PutBack) return errno = error, -1;
    return PosixVfs::pwrite(fd, buf, n, at);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    if (armed && call == Size) return errno = error, -1;
    return PosixVfs::lseek(fd, offset, whence);
  }
};

// Each case gets its own unarmed share, opens the bank through it, arms it and makes one more
// call, whose mdb::Error is judged by wording and kind. Open cases skip the first opening, as that
// is the call meant to fail.
TEST(PlainWords, AServerThatFailsIsNamedInWordsAStudentCanActOn) {
  ASSERT_TRUE(mdb::startRuntime());
  writer_test::TempDir dir("plain-words-");
  const std::string bank = dir / "chose.mdb";
  fs::copy_file(examdb_test::fixture("banks/jet4-1000-questions.mdb"), bank);
  // The words the classroom must never show.
  const char* const unplain[] = {"Invalid argument",
                                 "Input/output error",
                                 "Stale file handle",
                                 "Bad file descriptor",
                                 "Resource temporarily",
                                 "No locks available",
                                 "Operation not permitted",
                                 "Permission denied",
                                 "timed out",
                                 "errno"};
  struct Case {
    FailingShare::Call call;
    int error;
    mdb::ErrorKind kind;
  };
  // The kind depends on the call as well as the error: EIO is expected as Io from open but as
  // ConnectionLost from a read.
  const Case cases[] = {
      {FailingShare::Open, EIO, mdb::ErrorKind::Io},
      {FailingShare::Open, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Open, ESTALE, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, EIO, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, ETIMEDOUT, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Size, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Size, EBADF, mdb::ErrorKind::ConnectionLost},
      {FailingShare::PutBack, EAGAIN, mdb::ErrorKind::ConnectionLost},
  };
  // A save cut off on a share: its journal of the bank's first data page, as it stands.
  auto leaveJournal = [&] {
    std::ifstream in(bank, std::ios::binary);
    std::string page(4096, '\0');
    // Offset 4096 is the start of page 1, matching the page number written before the record. The
    // page is copied unchanged, so putting it back would leave the bank's bytes as they were.
    in.seekg(4096);
    in.read(page.data(), 4096);
    const auto size = static_cast<std::uint32_t>(fs::file_size(bank));
    std::string j("MDBJRNL1", 8);
    auto put32 = [&j](std::uint32_t v) {
      // Lowest byte first: 4096 (0x1000) becomes 00 10 00 00.
      for (int i = 0; i < 4; ++i) j.push_back(static_cast<char>(v >> (8 * i)));
    };
    // In order: page size, low and high halves of the bank's size, record count, then the record's
    // page number. With the 8-byte magic, the page and the sum, the journal is 8 + 20 + 4096 + 4 =
    // 4128 bytes.
    put32(4096);
    put32(size);
    put32(0);
    put32(1);
    put32(1);
    j += page;
    std::uint32_t sum = 2166136261u;
    // FNV-1a over everything so far, so the sum must be appended last. The cast keeps bytes from
    // 0x80 up from being sign-extended into the upper bits.
    for (const char ch : j) sum = (sum ^ static_cast<unsigned char>(ch)) * 16777619u;
    put32(sum);
    std::ofstream(bank + "-journal", std::ios::binary) << j;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call == FailingShare::Open      ? "open"
                             : c.call == FailingShare::Read    ? "read"
                             : c.call == FailingShare::PutBack ? "put back"
                                                               : "size") +
                 ", " + std::strerror(c.error));
    // Written with plain streams before the share is installed, and still has to be waiting when
    // openTable runs, because the share is armed only after the opening.
    if (c.call == FailingShare::PutBack) leaveJournal();
    FailingShare share;
    share.call = c.call;
    share.error = c.error;
    writer_test::InstalledVfs installed(share);
    try {
      // Declared inside the try, so the database is destroyed, on a throw too, while the share it
      // was opened through still exists.
      auto db = c.call == FailingShare::Open ? nullptr : mdb::Database::open(bank);
      share.armed = true;
      if (db)
        db->openTable("123");
      else
        mdb::Database::open(bank);
      ADD_FAILURE() << "no error";
    } catch (const mdb::Error& e) {
      const std::string words = e.what();
      for (const char* w : unplain) EXPECT_EQ(words.find(w), std::string::npos) << words;
      if (c.call == FailingShare::PutBack) {
        EXPECT_EQ(words,
                  "The connection to the file server was interrupted while a save that was cut "
                  "off was being undone, so the database could not be read. Try again.");
      }
      // Checking the very end also catches a system error appended after the advice.
      EXPECT_TRUE(words.ends_with("Try again.")) << words;
      EXPECT_EQ(e.kind(), c.kind) << words;
    }
  }
  mdb::stopRuntime();
}

}  // namespace
