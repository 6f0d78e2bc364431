// The sort order tables stay out of memory until a text key is needed: opening a bank,
// reading and exporting it, and writing rows whose indexes hold no text never unpack them.
// A process of its own, since the tables, once unpacked, stay for the process's life.
#include <gtest/gtest.h>

#include "mdb/database.h"
#include "mdb/format/sort_weights.h"
#include "mdb/recordset.h"
#include "mdb/rows.h"
#include "tests/writer/temp_dir.h"

namespace {

struct Count : mdb::TableSink {
  std::size_t rows = 0;
  void start(const mdb::TableDef&) override {}
  void endRow() override { ++rows; }
  void null(std::size_t) override {}
  void text(std::size_t, std::string_view) override {}
  void value(std::size_t, const mdb::Value&) override {}
};

TEST(SortTables, UnpackedOnlyWhenATextKeyIsWritten) {
  writer_test::TempDir dir("sort-tables");
  const std::string bank = dir.copy(std::string(EXAM_FIXTURES) + "/banks/jet4-1000-questions.mdb");
  {
    auto db = mdb::Database::open(bank);
    Count sink;
    db->readTable("123", sink);
    EXPECT_EQ(sink.rows, 1000u);
    auto rs = db->openTable("123");
    rs->moveTo(3);
    rs->update({{1, mdb::Value("第4题改过")}});  // the table's one index is over ID
    rs->append({{1, mdb::Value("新题")}});
  }
  EXPECT_EQ(mdb::wr::sortTableBytes(), 0u);

  const std::string other = dir.copy(std::string(EXAM_FIXTURES) + "/jet4/testV2000.mdb");
  auto rs = mdb::Database::open(other)->openTable("Table1");
  rs->update({{static_cast<std::size_t>(rs->findColumn("A")), mdb::Value("中文")}});
  // One order's tables, well under the 2 MB they may take.
  EXPECT_GT(mdb::wr::sortTableBytes(), 0u);
  EXPECT_LT(mdb::wr::sortTableBytes(), 1'000'000u);
}

}  // namespace
