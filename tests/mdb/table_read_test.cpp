// Reading a whole table straight from its pages (Database::readTable): the same rows as a
// snapshot shows, damage reported where it is met, and no writer of this engine changing
// the file while the rows are read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "mdb/api/snapshot_recordset.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/write/table_writer.h"

namespace {

using testing_mdb::fixture;
using Rows = std::vector<std::vector<mdb::Value>>;

// Collects a table as values. Takes text in place, as an exporter does, so that both ways
// a reader hands text on are held to the snapshot's values. `onRow` runs after each row.
class CollectingSink : public mdb::TableSink {
 public:
  void start(const mdb::TableDef& table) override {
    columns_ = table.columns.size();
    names_.clear();
    for (const mdb::Column& c : table.columns) names_.push_back(c.name);
    rows_.emplace_back(columns_);
  }
  void endRow() override {
    rows_.emplace_back(columns_);
    if (onRow) onRow(rows_.size() - 1);
  }
  void null(std::size_t column) override { rows_.back().at(column) = mdb::Value(); }
  void text(std::size_t column, std::string_view utf8) override {
    rows_.back().at(column) = mdb::Value(std::string(utf8));
  }
  void value(std::size_t column, const mdb::Value& v) override { rows_.back().at(column) = v; }
  char* textRoom(std::size_t, std::size_t capacity) override {
    room_.assign(capacity, '\0');
    return room_.data();
  }
  void textWritten(std::size_t column, std::size_t size, bool ascii) override {
    const std::string text = room_.substr(0, size);
    bool hasAscii = false;
    for (unsigned char ch : text) hasAscii = hasAscii || ch < 0x80;
    if (hasAscii) {
      EXPECT_TRUE(ascii) << "\"" << text << "\" was said to hold no ASCII";
    }
    rows_.back().at(column) = mdb::Value(text);
  }

  // The rows handed on, the last one ended.
  Rows rows() const { return Rows(rows_.begin(), rows_.end() - (rows_.empty() ? 0 : 1)); }
  const std::vector<std::string>& names() const { return names_; }
  std::function<void(std::size_t rowsDone)> onRow;

 private:
  std::size_t columns_ = 0;
  std::vector<std::string> names_;
  Rows rows_;
  std::string room_;
};

Rows snapshotRows(mdb::Recordset& rs) {
  Rows rows;
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
    rows.emplace_back();
    for (std::size_t c = 0; c < rs.columns().size(); ++c) rows.back().push_back(rs.value(c));
  }
  return rows;
}

std::vector<std::string> fixtureFiles() {
  std::vector<std::string> files;
  for (const char* folder : {"jet3", "jet4", "banks"})
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(EXAM_FIXTURES) + "/" + folder))
      if (entry.path().extension() == ".mdb") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Every table of every fixture (moved and deleted rows, memos, OLE, booleans, every number
// kind, Jet 3 code pages): the same rows in the same order as the snapshot, and the same
// columns. A table the snapshot cannot open cannot be read this way either.
TEST(TableRead, HandsOnEveryTableAsItsSnapshotShowsIt) {
  const std::vector<std::string> files = fixtureFiles();
  ASSERT_GE(files.size(), 20u);
  std::size_t tables = 0;
  for (const std::string& file : files) {
    auto db = mdb::Database::open(file);
    for (const std::string& name : db->tableNames()) {
      SCOPED_TRACE(file + " " + name);
      Rows expected;
      std::vector<std::string> columns;
      try {
        auto rs = db->openTable(name);
        expected = snapshotRows(*rs);
        for (const mdb::Column& c : rs->columns()) columns.push_back(c.name);
      } catch (const mdb::Error& e) {
        CollectingSink sink;
        EXPECT_THROW(db->readTable(name, sink), mdb::Error) << "the snapshot said: " << e.what();
        continue;
      }
      CollectingSink sink;
      db->readTable(name, sink);
      EXPECT_EQ(sink.names(), columns);
      EXPECT_EQ(sink.rows(), expected);
      ++tables;
    }
  }
  EXPECT_GE(tables, 30u);
}

// The bank's row 900 of 1000 is damaged: the 900 rows before it are handed on, then the
// plain damaged-file error ends the reading.
TEST(TableRead, DamagedRowMetLateEndsTheReadingPlainly) {
  testing_mdb::TempFile copy("damaged.mdb");
  constexpr std::size_t kDamaged = 900;
  testing_mdb::writeBankWithDamagedRow(copy, kDamaged);

  auto db = mdb::Database::open(copy.path());
  CollectingSink sink;
  try {
    db->readTable("123", sink);
    ADD_FAILURE() << "a damaged row read without error";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(std::string(e.what()), "The database file '" + db->path() +
                                         "' is damaged: a row is shorter than its null mask.");
  }
  const Rows rows = sink.rows();
  ASSERT_EQ(rows.size(), kDamaged);
  const Rows expected = snapshotRows(
      *mdb::Database::open(fixture("banks/jet4-1000-questions.mdb"))->openTable("123"));
  EXPECT_EQ(rows, Rows(expected.begin(), expected.begin() + kDamaged));
}

// Appends `rows` questions to the bank's table in one write.
void appendQuestions(const std::string& path, std::size_t rows) {
  mdb::PageFile file(path);
  mdb::wr::WriteTransaction tx(file);
  mdb::StoredTable table = mdb::wr::tableInWrite(tx.pages(), "123");
  std::size_t question = 0;
  while (table.def.columns[question].name != "question") ++question;
  mdb::wr::TableWriter writer(tx.pages(), table);
  for (std::size_t i = 0; i < rows; ++i)
    writer.append(
        {{question, mdb::Value("追加的第" + std::to_string(i) + "道题，题目要长一些才占页")}});
  writer.finish();
  tx.commit();
}

// Half way through the reading another process sets out to change a row already handed on
// and one still to come, many pages further on. It waits until the last row is read: every
// row is as at the start, and the change lands afterwards.
TEST(TableRead, WritersWaitUntilTheLastRowIsRead) {
  testing_mdb::TempFile copy("bank.mdb");
  copy.write(testing_mdb::readAll(fixture("banks/jet4-1000-questions.mdb")));
  appendQuestions(copy.path(), 4000);
  auto db = mdb::Database::open(copy.path());
  if (db->readOnly()) GTEST_SKIP() << "the copy could not be opened for writing";
  const Rows before = snapshotRows(*db->openTable("123"));
  const auto question = static_cast<std::size_t>(db->openTable("123")->findColumn("question"));
  const std::string changed = "改过的题目";

  pid_t writer = -1;
  bool writerDoneEarly = false;
  CollectingSink sink;
  sink.onRow = [&](std::size_t done) {
    if (done != 500) return;
    writer = ::fork();
    if (writer == 0) {
      try {
        auto rs = mdb::Database::open(copy.path())->openTable("123");
        for (mdb::Bookmark row : {mdb::Bookmark{10}, mdb::Bookmark{4900}}) {
          rs->moveTo(row);
          rs->update({{question, mdb::Value(changed)}});
        }
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    // Long enough for the writer to finish many times over, were it not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    writerDoneEarly = ::waitpid(writer, nullptr, WNOHANG) != 0;
  };
  db->readTable("123", sink);
  ASSERT_GT(writer, 0);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_FALSE(writerDoneEarly);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";

  EXPECT_EQ(sink.rows(), before);
  const Rows after = snapshotRows(*db->openTable("123"));
  EXPECT_EQ(after[10][question], mdb::Value(changed));
  EXPECT_EQ(after[4900][question], mdb::Value(changed));
}

}  // namespace
