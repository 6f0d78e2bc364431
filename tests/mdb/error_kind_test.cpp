// Callers act on an error's kind, never on its sentence: each failure a program can meet
// carries the kind that says what happened, beside the sentence it always had.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/file_calls.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/mdb/fixtures.h"

namespace {

using testing_mdb::fixture;
using testing_mdb::readAll;
using testing_mdb::TempFile;

mdb::ErrorKind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const mdb::Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return mdb::ErrorKind::Other;
}

class ErrorKinds : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
  void TearDown() override { mdb::stopRuntime(); }
};

TEST_F(ErrorKinds, EachFailureSaysWhatHappened) {
  TempFile bank("chose.mdb"), junk("junk.mdb"), damaged("damaged.mdb");
  bank.write(readAll(fixture("banks/jet4-1000-questions.mdb")));
  junk.write(std::vector<char>(8192, 'x'));
  testing_mdb::writeBankWithDamagedRow(damaged, 3);

  struct Case {
    const char* what;
    std::function<void()> run;
    mdb::ErrorKind kind;
  };
  const Case cases[] = {
      {"a missing file", [&] { mdb::Database::open(bank.path() + ".gone"); },
       mdb::ErrorKind::NotFound},
      {"a missing table", [&] { mdb::Database::open(bank.path())->table("nope"); },
       mdb::ErrorKind::NotFound},
      {"not an Access file", [&] { mdb::Database::open(junk.path()); }, mdb::ErrorKind::Refused},
      {"a password", [&] { mdb::Database::open(fixture("refused/V2000_with-password.mdb")); },
       mdb::ErrorKind::Refused},
      {"writing into a file that is not Access", [&] { mdb::Database::write(junk.path()); },
       mdb::ErrorKind::Refused},
      {"making a file over another", [&] { mdb::Database::create(bank.path(), {}); },
       mdb::ErrorKind::Exists},
      {"a damaged row",
       [&] {
         auto rs = mdb::Database::open(damaged.path())->openTable("123");
         rs->moveTo(3);
         rs->value(1);
       },
       mdb::ErrorKind::Damaged},
      {"a row changed since it was read",
       [&] {
         auto db = mdb::Database::open(bank.path());
         auto mine = db->openTable("123"), theirs = db->openTable("123");
         const auto q = static_cast<std::size_t>(mine->findColumn("question"));
         theirs->update({{q, mdb::Value(std::string("theirs"))}});
         mine->update({{q, mdb::Value(std::string("mine"))}});
       },
       mdb::ErrorKind::Changed},
  };
  for (const Case& c : cases) EXPECT_EQ(kindOf(c.run), c.kind) << c.what;
}

// A reader that finds the write lock held all along says the bank is being written, and
// decides so on the kind of the lock's refusal. (Opening reads the catalog unlocked first,
// and keeps nothing of it: the table is the read that waits.)
TEST_F(ErrorKinds, AReaderFindingTheWriteLockHeldSaysSo) {
  TempFile bank("chose.mdb");
  bank.write(readAll(fixture("banks/jet4-1000-questions.mdb")));
  auto db = mdb::Database::open(bank.path());
  mdb::PageFile writer(bank.path());
  mdb::PageFile::ExclusiveLock held(writer, std::chrono::seconds(1));
  try {
    db->openTable("123");
    FAIL() << "read while the write lock was held";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.kind(), mdb::ErrorKind::Locked);
    EXPECT_NE(std::string(e.what()).find("is being written by another user"), std::string::npos)
        << e.what();
  }
}

// Readers hold the lock shared: one reads while another holds it, and a writer waits for
// both, as a reader waits for a writer.
TEST_F(ErrorKinds, ReadersReadSideBySideAndKeepWritersOut) {
  TempFile bank("chose.mdb");
  bank.write(readAll(fixture("banks/jet4-1000-questions.mdb")));
  mdb::PageFile other(bank.path());
  {
    mdb::PageFile::SharedLock reading(other, std::chrono::seconds(1));
    const mdb::FileCalls before = mdb::fileCalls();
    auto rs = mdb::Database::open(bank.path())->openTable("123");
    EXPECT_EQ(rs->size(), 1000u);
    const mdb::FileCalls read = mdb::fileCalls() - before;
    EXPECT_GT(read.total.reads, 0u);
    EXPECT_EQ(read.underWriteLock.all(), 0u) << "a reader took the write lock";
    mdb::PageFile writer(bank.path());
    EXPECT_EQ(
        kindOf([&] { mdb::PageFile::ExclusiveLock w(writer, std::chrono::milliseconds(50)); }),
        mdb::ErrorKind::Locked);
  }
  mdb::PageFile::ExclusiveLock writing(other, std::chrono::seconds(1));
  mdb::PageFile reader(bank.path());
  EXPECT_EQ(kindOf([&] { mdb::PageFile::SharedLock r(reader, std::chrono::milliseconds(50)); }),
            mdb::ErrorKind::Locked);
}

}  // namespace
