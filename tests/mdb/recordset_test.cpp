// The snapshot recordset's cursor, and the command texts it is opened by.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fixtures.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"

namespace {

using testing_mdb::fixture;

// Both ends of the cursor are compared as one value, since an empty recordset has both flags set
// and a check of one alone would miss that.
struct Flags {
  bool bof, eof;
  bool operator==(const Flags&) const = default;
};
Flags flags(const mdb::Recordset& rs) {
  return {rs.bof(), rs.eof()};
}

// The cursor has one place before the first row and one after the last, so two rows give four
// positions: bof, row 0, row 1, eof. The walk goes past both ends and steps back in, which shows
// that a repeated move off the end is not counted: one opposite move returns to the nearest row.
TEST(Cursor, TwoRowsWalkedBothWays) {
  auto rs = mdb::Database::open(fixture("jet4/testV2000.mdb"))->openTable("Table1");
  EXPECT_EQ(flags(*rs), (Flags{false, false}));  // stands on the first row
  auto first = rs->value(0);
  rs->movePrior();
  EXPECT_EQ(flags(*rs), (Flags{true, false}));
  rs->movePrior();  // no-op on bof
  EXPECT_EQ(flags(*rs), (Flags{true, false}));
  rs->moveNext();
  EXPECT_EQ(rs->value(0), first);
  rs->moveNext();
  EXPECT_EQ(flags(*rs), (Flags{false, false}));
  mdb::Bookmark second = rs->bookmark();
  auto secondValue = rs->value(0);
  rs->moveNext();
  EXPECT_EQ(flags(*rs), (Flags{false, true}));
  rs->moveNext();  // no-op on eof
  EXPECT_EQ(flags(*rs), (Flags{false, true}));
  // Past the last row there is no current row, so reading a value throws instead of giving a null
  // that could pass for data.
  EXPECT_THROW(rs->value(0), mdb::Error);
  rs->movePrior();
  EXPECT_EQ(rs->value(0), secondValue);
  rs->moveFirst();
  EXPECT_EQ(rs->value(0), first);
  rs->moveTo(second);
  EXPECT_EQ(rs->value(0), secondValue);
  rs->moveLast();
  EXPECT_EQ(rs->bookmark(), second);
  // With two rows, 2 is already out of range and must be refused, not clamped to the last row.
  EXPECT_THROW(rs->moveTo(2), mdb::Error);
}

TEST(Cursor, EmptyTableIsBofAndEofWithColumns) {
  auto rs = mdb::Database::open(fixture("jet4/testV2000.mdb"))->openTable("Table2");
  EXPECT_EQ(rs->size(), 0u);
  EXPECT_FALSE(rs->columns().empty());
  // The four moves share one signature, so a single loop of member pointers covers them. None may
  // throw or clear a flag when there is no row to stand on.
  for (auto move : {&mdb::Recordset::moveNext, &mdb::Recordset::movePrior,
                    &mdb::Recordset::moveFirst, &mdb::Recordset::moveLast}) {
    ((*rs).*move)();
    EXPECT_EQ(flags(*rs), (Flags{true, true}));
  }
  EXPECT_THROW(rs->bookmark(), mdb::Error);
}

TEST(Cursor, SnapshotKeepsItsRowsAfterTheDatabaseHandleIsGone) {
  // Declared outside the block so that it outlives db, whose handle is released at the closing
  // brace; the reads below then have only the recordset to draw on.
  std::unique_ptr<mdb::Recordset> rs;
  {
    auto db = mdb::Database::open(fixture("jet3/testV1997.mdb"));
    rs = db->openQuery("select * from Table1");
  }
  rs->moveLast();
  EXPECT_FALSE(rs->value(0).isNull());
  // The column is named "I" and is the ninth of A to I, so a lookup without regard to case gives
  // index 8.
  EXPECT_EQ(rs->findColumn("i"), 8);
  EXPECT_EQ(rs->findColumn("nope"), -1);
}

TEST(Cursor, ReadOnlyFileCannotUpdate) {
  testing_mdb::TempFile copy("ro.mdb");
  copy.write(testing_mdb::readAll(fixture("jet4/testV2000.mdb")));
  // The mode has to change before the open, because the database is asked right after it whether
  // it is read-only.
  std::filesystem::permissions(copy.path(), std::filesystem::perms::owner_read);
  auto db = mdb::Database::open(copy.path());
  auto rs = db->openTable("Table1");
  if (!db->readOnly()) GTEST_SKIP() << "running with rights that ignore file modes";
  EXPECT_FALSE(rs->canUpdate());
  EXPECT_THROW(rs->update({{0, mdb::Value("x")}}), mdb::Error);
  // Of the kind a write into a read-only file has, so callers tell it without the sentence.
  try {
    rs->append({{0, mdb::Value("x")}});
    ADD_FAILURE() << "appended to a read-only file";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.kind(), mdb::ErrorKind::ReadOnly) << e.what();
    EXPECT_STREQ(e.what(), "Cannot update. Database or object is read-only.");
  }
}

// A snapshot is never read while another writer of the file holds its lock.
TEST(Cursor, OpeningWaitsForAWriterToFinish) {
  testing_mdb::TempFile copy("locked.mdb");
  copy.write(testing_mdb::readAll(fixture("jet4/testV2000.mdb")));
  auto db = mdb::Database::open(copy.path());
  if (db->readOnly()) GTEST_SKIP() << "the copy could not be opened for writing";
  std::atomic<bool> released{false};
  // Holds the main thread back until the lock is taken; without it openTable could run first and
  // the test would prove nothing.
  std::promise<void> locked;
  std::thread writer([&] {
    mdb::PageFile other(copy.path());
    mdb::PageFile::ExclusiveLock lock(other, std::chrono::seconds(5));
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set while the lock is still held, as the lock is released only when the lambda ends. A
    // reader that waited for the lock therefore finds it true.
    released = true;
  });
  locked.get_future().wait();
  auto rs = db->openTable("Table1");
  EXPECT_TRUE(released);
  writer.join();
  EXPECT_EQ(rs->size(), 2u);
}

// A writer that died part way leaves a journal of the pages it was changing; the next
// reader puts them back before reading.
TEST(Cursor, InterruptedWriteIsUndoneBeforeReading) {
  auto original = testing_mdb::readAll(fixture("jet4/testV2000.mdb"));
  testing_mdb::TempFile copy("cut.mdb");
  // The journal holds page 2 (the catalog) as it was: magic, page size, file size before,
  // page count, (page number, bytes) each, then an FNV-1a of everything before it.
  std::vector<std::uint8_t> j = {'M', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
  // Low byte first: 4096 goes in as 00 10 00 00.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) j.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(4096);
  put32(static_cast<std::uint32_t>(original.size()));
  // Upper half of the file size, which takes eight bytes before the page count.
  put32(0);
  put32(1);
  put32(2);
  j.insert(j.end(), original.begin() + 2 * 4096, original.begin() + 3 * 4096);
  // The hash is finished before put32 appends it, so it covers the magic through the page bytes
  // but not itself. The unsigned product wraps at 32 bits, as FNV-1a needs.
  std::uint32_t h = 2166136261u;
  for (std::uint8_t b : j) h = (h ^ b) * 16777619u;
  put32(h);
  {
    std::ofstream(copy.path() + "-journal", std::ios::binary)
        .write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
  }
  // The file itself was left with a half-written catalog page.
  auto damaged = original;
  // Bytes 8292 to 12287 are overwritten; the first 100 bytes of page 2 and the file's length stay
  // as they were.
  std::fill(damaged.begin() + 2 * 4096 + 100, damaged.begin() + 3 * 4096, '\x7F');
  copy.write(damaged);

  auto db = mdb::Database::open(copy.path());
  if (db->readOnly()) GTEST_SKIP() << "the copy could not be opened for writing";
  EXPECT_EQ(db->openTable("Table1")->size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(copy.path() + "-journal"));
  // Comparing the whole file also shows that the undo touched nothing outside page 2.
  EXPECT_EQ(testing_mdb::readAll(copy.path()), original);
}

TEST(Sql, AcceptedCommandTextsNameTheTable) {
  auto db = mdb::Database::open(fixture("jet4/testV2000.mdb"));
  // Blanks may be left out where a star or bracket already parts the words, and one closing
  // semicolon is allowed.
  for (const char* text :
       {"select * from Table1", "SELECT * FROM table1", "select * from [Table1]",
        "select * from `Table1`", "  Select  *  From  Table1  ", "select * from Table1\r\n",
        "select * from Table1;", "select * from Table1 ;\r\n", "select*from[Table1]",
        "\tselect\n*\nfrom\nTable1"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<mdb::Recordset> rs;
    EXPECT_NO_THROW(rs = db->openQuery(text));
    // A refused text leaves rs null; the guard lets the remaining texts still be tried.
    if (rs) {
      EXPECT_EQ(rs->table().name, "Table1");
    }
  }
}

// The first word decides the message: an unknown one, "selectx" included, gets the list of
// statements, while a fault after "from" gets the FROM clause error.
TEST(Sql, RefusedCommandTextsSayWhy) {
  auto db = mdb::Database::open(fixture("jet4/testV2000.mdb"));
  const std::string notStatement =
      "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.";
  const std::string from = "Syntax error in FROM clause.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", notStatement},
      {"Table1", notStatement},
      {"selectx * from Table1", notStatement},
      {"select * from", from},
      {"select * from Table1 where A = 1", from},
      {"select * from [Table1", from},
      {"select * from []", from},
      {"select * from Table1;;", from},
      {"select * from Table1, Table2", from},
      {"select * from Table1; select * from Table2", from},
  };
  for (const auto& [text, message] : cases) {
    try {
      db->openQuery(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.what(), message) << text;
    }
  }
  // Only the error type is checked for these, so their wording is left open.
  for (const char* text : {"select A from Table1", "delete from Table1", "select *"}) {
    EXPECT_THROW(db->openQuery(text), mdb::Error) << text;
  }
  // Well formed, so it is refused for the table that does not exist and not for its syntax.
  EXPECT_THROW(db->openQuery("select * from [No Such]"), mdb::Error);
}

}  // namespace
