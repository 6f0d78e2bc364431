// The snapshot decodes a row only when it is read: what it shows must still be the file as
// it was at opening, and damage inside a row must surface when that row is reached.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/api/snapshot_recordset.h"

namespace {

using testing_mdb::fixture;

std::vector<std::vector<mdb::Value>> allRows(mdb::Recordset& rs) {
  std::vector<std::vector<mdb::Value>> rows;
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
    rows.emplace_back();
    for (std::size_t c = 0; c < rs.columns().size(); ++c) rows.back().push_back(rs.value(c));
  }
  return rows;
}

// Runs `write` in a child process with its own handle on the file; true when it succeeded.
template <class F>
bool inOtherProcess(F&& write) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      write();
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process changes rows (one of them held on long value pages in the memo bank) and
// adds a row after this snapshot was taken, before any of its rows was read. It still shows
// every row as at opening, while a fresh snapshot shows the writes.
TEST(Snapshot, AnotherProcessWriteAfterOpeningIsNotSeen) {
  struct Case {
    const char* bank;
    std::size_t length;  // of the texts written: a memo this long lies on pages of its own
  };
  for (const Case& c : {Case{"banks/jet4-1000-questions.mdb", 200},
                        Case{"banks/jet4-300-memo-questions.mdb", 3000}}) {
    SCOPED_TRACE(c.bank);
    testing_mdb::TempFile copy("bank.mdb");
    copy.write(testing_mdb::readAll(fixture(c.bank)));
    auto db = mdb::Database::open(copy.path());
    if (db->readOnly()) GTEST_SKIP() << "the copy could not be opened for writing";
    const auto question = static_cast<std::size_t>(db->openTable("123")->findColumn("question"));
    {
      auto rs = db->openTable("123");
      rs->moveTo(150);
      rs->update({{question, mdb::Value(std::string(c.length, 'a'))}});
    }

    auto rs = db->openQuery("select * from 123");
    const auto before = allRows(*mdb::Database::open(copy.path())->openTable("123"));
    const std::string changed(c.length, 'b');
    ASSERT_TRUE(inOtherProcess([&] {
      auto other = mdb::Database::open(copy.path())->openTable("123");
      for (mdb::Bookmark row : {mdb::Bookmark{0}, mdb::Bookmark{150}}) {
        other->moveTo(row);
        other->update({{question, mdb::Value(changed)}});
      }
      other->append({{question, mdb::Value("新题")}});
    }));

    EXPECT_EQ(allRows(*rs), before);
    auto fresh = allRows(*db->openTable("123"));
    ASSERT_EQ(fresh.size(), before.size() + 1);
    EXPECT_EQ(fresh[150][question], mdb::Value(changed));
  }
}

// A row whose bytes are damaged, late in the table: the table opens and every row before
// it reads; reaching it gives the plain damaged-file error, and the rows after it still read.
TEST(Snapshot, DamagedRowMetLateIsReportedWhenReached) {
  testing_mdb::TempFile copy("damaged.mdb");
  constexpr std::size_t kDamaged = 900;
  testing_mdb::writeBankWithDamagedRow(copy, kDamaged);

  auto db = mdb::Database::open(copy.path());
  auto rs = db->openTable("123");
  ASSERT_EQ(rs->size(), 1000u);
  for (std::size_t row = 0; row < kDamaged; ++row, rs->moveNext()) ASSERT_NO_THROW(rs->value(1));
  try {
    rs->value(1);
    ADD_FAILURE() << "a damaged row read without error";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(std::string(e.what()), "The database file '" + db->path() +
                                         "' is damaged: a row is shorter than its null mask.");
  }
  EXPECT_FALSE(rs->eof());
  rs->moveNext();
  EXPECT_NO_THROW(rs->value(1));
  EXPECT_NE(rs->value(1).toText().find("题"), std::string::npos);
}

// A file's stamp alone tells it unwritten since a copy only when it proves it: the same
// file, size and times, on a local file system, last changed well before the copy ended,
// and a clock not set back since.
TEST(Snapshot, AStampProvesAFileUnwrittenOnlyWhenItCan) {
  using Stamp = mdb::PageFile::Stamp;
  constexpr std::int64_t kS = 1'000'000'000;
  const Stamp settled{7, 42, 4096 * 100, 100 * kS, 100 * kS, true};
  const std::int64_t copiedAt = 200 * kS, later = 300 * kS;
  auto with = [&](auto change) {
    Stamp s = settled;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    Stamp before, now;
    std::int64_t copiedAt, clock;
    bool unwritten;
  };
  const Case cases[] = {
      {"unchanged and settled", settled, settled, copiedAt, later, true},
      {"the clock has not moved", settled, settled, copiedAt, copiedAt, true},
      {"written since: new times", settled,
       with([](Stamp& s) { s.modified = s.changed = 250 * kS; }), copiedAt, later, false},
      {"status changed since", settled, with([](Stamp& s) { s.changed = 250 * kS; }), copiedAt,
       later, false},
      {"grown", settled, with([](Stamp& s) { s.size += 4096; }), copiedAt, later, false},
      {"another file in its place", settled, with([](Stamp& s) { s.inode = 43; }), copiedAt, later,
       false},
      {"changed within the slack before the copy ended",
       with([](Stamp& s) { s.changed = 198 * kS; }), with([](Stamp& s) { s.changed = 198 * kS; }),
       copiedAt, later, false},
      {"written within the slack before the copy ended",
       with([](Stamp& s) { s.modified = s.changed = copiedAt - 1; }),
       with([](Stamp& s) { s.modified = s.changed = copiedAt - 1; }), copiedAt, later, false},
      {"the clock set back", settled, settled, copiedAt, copiedAt - 1, false},
      {"a network file system", with([](Stamp& s) { s.local = false; }),
       with([](Stamp& s) { s.local = false; }), copiedAt, later, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mdb::unwrittenSince(c.before, c.copiedAt, c.now, c.clock), c.unwritten) << c.what;
}

const mdb::TableCopy& copyOf(const mdb::Recordset& rs) {
  return dynamic_cast<const mdb::SnapshotRecordset&>(rs).snapshot().copy();
}

// A bank last changed long ago: a table opened again shares the first opening's copy, until
// another process writes; then a new opening copies again and shows the write, while the
// snapshots taken before still show the bank as it was.
TEST(Snapshot, ATableOpenedAgainSharesItsCopyUntilTheFileIsWritten) {
  testing_mdb::TempFile copy("bank.mdb");
  copy.write(testing_mdb::readAll(fixture("banks/jet4-1000-questions.mdb")));
  // Until the file's last change is older than the slack, only reading it again can tell.
  std::this_thread::sleep_for(std::chrono::nanoseconds(mdb::kStampSlackNs) +
                              std::chrono::milliseconds(200));
  auto db = mdb::Database::open(copy.path());
  if (db->readOnly()) GTEST_SKIP() << "the copy could not be opened for writing";
  auto first = db->openTable("123");
  auto second = db->openQuery("select * from 123");
  EXPECT_EQ(&copyOf(*first), &copyOf(*second));
  const auto question = static_cast<std::size_t>(first->findColumn("question"));
  first->moveTo(10);
  const mdb::Value before = first->value(question);

  ASSERT_TRUE(inOtherProcess([&] {
    auto other = mdb::Database::open(copy.path())->openTable("123");
    other->moveTo(10);
    other->update({{question, mdb::Value("另一个进程改的")}});
  }));
  auto third = db->openTable("123");
  EXPECT_NE(&copyOf(*third), &copyOf(*first));
  third->moveTo(10);
  EXPECT_EQ(third->value(question), mdb::Value("另一个进程改的"));
  second->moveTo(10);
  EXPECT_EQ(second->value(question), before);
}

// What the snapshot holds is the table's pages, not their decoded text.
TEST(Snapshot, HoldsNoMoreThanTheTablePages) {
  auto rs = mdb::Database::open(fixture("banks/jet4-1000-questions.mdb"))->openTable("123");
  const auto& snap = dynamic_cast<const mdb::SnapshotRecordset&>(*rs).snapshot();
  EXPECT_GT(snap.memoryBytes(), 0u);
  EXPECT_LE(snap.memoryBytes(), snap.pageBytes());
}

}  // namespace
