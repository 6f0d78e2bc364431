// A file server that stalls or drops its sessions fails calls with the system's errors
// (EIO from an NFS client whose lease ran out, EAGAIN from an SMB client making its session
// anew). A student reads what became of them: plain words, never the system's own.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstring>
#include <filesystem>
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
  enum Call { Open, Read, Size };
  Call call = Open;
  int error = 0;
  bool armed = false;
  int open(const char* path, int flags, mode_t mode) override {
    if (armed && call == Open && std::string(path).ends_with(".mdb")) return errno = error, -1;
    return PosixVfs::open(path, flags & ~O_DIRECT, mode);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0) out->f_type = 0x6969;
    return rc;
  }
  ssize_t pread(int fd, void* buf, std::size_t n, off_t at) override {
    if (armed && call == Read) return errno = error, -1;
    return PosixVfs::pread(fd, buf, n, at);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    if (armed && call == Size) return errno = error, -1;
    return PosixVfs::lseek(fd, offset, whence);
  }
};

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
  const Case cases[] = {
      {FailingShare::Open, EIO, mdb::ErrorKind::Io},
      {FailingShare::Open, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Open, ESTALE, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, EIO, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Read, ETIMEDOUT, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Size, EAGAIN, mdb::ErrorKind::ConnectionLost},
      {FailingShare::Size, EBADF, mdb::ErrorKind::ConnectionLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call == FailingShare::Open   ? "open"
                             : c.call == FailingShare::Read ? "read"
                                                            : "size") +
                 ", " + std::strerror(c.error));
    FailingShare share;
    share.call = c.call;
    share.error = c.error;
    writer_test::InstalledVfs installed(share);
    try {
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
      EXPECT_TRUE(words.ends_with("Try again.")) << words;
      EXPECT_EQ(e.kind(), c.kind) << words;
    }
  }
  mdb::stopRuntime();
}

}  // namespace
