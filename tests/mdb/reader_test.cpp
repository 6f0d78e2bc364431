// Reading real Access files: catalog, definitions and values of every kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/format/header.h"
#include "mdb/recordset.h"

namespace {

using testing_mdb::errorOf;
using testing_mdb::fixture;

std::vector<std::vector<std::string>> allRows(mdb::Recordset& rs) {
  std::vector<std::vector<std::string>> rows;
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < rs.columns().size(); ++c) row.push_back(rs.value(c).toText());
    rows.push_back(row);
  }
  return rows;
}

// The same table in both formats holds the same values, every fixed kind included.
class KnownValues : public ::testing::TestWithParam<const char*> {};

TEST_P(KnownValues, Table1HoldsItsRowsWithEveryKindDecoded) {
  auto db = mdb::Database::open(fixture(GetParam()));
  auto rs = db->openTable("Table1");
  ASSERT_EQ(rs->size(), 2u);
  auto rows = allRows(*rs);
  std::vector<std::string> abc = {"abcdefg", "hijklmnop",           "2",      "222", "333333333",
                                  "444.555", "1974-09-21 00:00:00", "3.5000", "1"};
  std::vector<std::string> a = {"a", "b", "0", "0", "0", "0", "1981-12-12 00:00:00", "0.0000", "0"};
  // Page order differs between the two files; both rows must be there.
  EXPECT_TRUE((rows == std::vector{abc, a}) || (rows == std::vector{a, abc}));

  for (rs->moveFirst(); !rs->eof(); rs->moveNext())
    if (rs->value(0) == mdb::Value("abcdefg")) break;
  ASSERT_FALSE(rs->eof());
  EXPECT_EQ(rs->value(2), mdb::Value(2));
  EXPECT_EQ(rs->value(3), mdb::Value(222));
  EXPECT_EQ(rs->value(4), mdb::Value(333333333));
  EXPECT_EQ(rs->value(5), mdb::Value(444.555));
  EXPECT_EQ(rs->value(7), mdb::Value(mdb::Currency{35000}));
  EXPECT_EQ(rs->value(8), mdb::Value(true));
  EXPECT_EQ(rs->value(6).toText(), "1974-09-21 00:00:00");
}

INSTANTIATE_TEST_SUITE_P(BothFormats, KnownValues,
                         ::testing::Values("jet3/testV1997.mdb", "jet4/testV2000.mdb"));

TEST(Schema, ColumnsInStoredOrderWithKindsLengthsAndIndexes) {
  for (const char* file : {"jet3/testV1997.mdb", "jet4/testV2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = mdb::Database::open(fixture(file));
    EXPECT_EQ(db->format(), file[3] == '3' ? mdb::Format::Jet3 : mdb::Format::Jet4);
    mdb::TableDef t = db->table("Table1");
    std::vector<std::pair<std::string, mdb::Kind>> expected = {
        {"A", mdb::Kind::Text},     {"B", mdb::Kind::Text},     {"C", mdb::Kind::Byte},
        {"D", mdb::Kind::Integer},  {"E", mdb::Kind::Long},     {"F", mdb::Kind::Double},
        {"G", mdb::Kind::DateTime}, {"H", mdb::Kind::Currency}, {"I", mdb::Kind::Boolean}};
    ASSERT_EQ(t.columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(t.columns[i].name, expected[i].first);
      EXPECT_EQ(t.columns[i].kind, expected[i].second);
      EXPECT_TRUE(t.columns[i].updatable);
    }
    // Text lengths are in characters in both formats.
    EXPECT_EQ(t.columns[0].length, 50);
    EXPECT_EQ(t.columns[1].length, 100);
    EXPECT_FALSE(t.columns[0].fixed);
    EXPECT_TRUE(t.columns[4].fixed);
    auto pk =
        std::find_if(t.indexes.begin(), t.indexes.end(), [](auto& i) { return i.primaryKey; });
    ASSERT_NE(pk, t.indexes.end());
    EXPECT_EQ(pk->name, "PrimaryKey");
    ASSERT_EQ(pk->columns.size(), 1u);
    EXPECT_EQ(pk->columns[0].column, 0u);
    EXPECT_TRUE(pk->unique);
  }
}

TEST(Schema, DefinitionsSpanningPagesAndPagedUsageMaps) {
  // Table2 has 89 columns: its definition continues on a second page. In the second file
  // its page map is kept on separate map pages.
  for (const char* file : {"jet4/testV2000.mdb", "jet4/testRefGlobalV2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = mdb::Database::open(fixture(file));
    mdb::TableDef t = db->table("Table2");
    ASSERT_EQ(t.columns.size(), 89u);
    EXPECT_EQ(t.columns.back().name, "column89");
    EXPECT_EQ(t.columns.back().length, 50);
    EXPECT_EQ(db->openTable("Table2")->size(), 0u);
  }
}

TEST(Schema, AutoNumberIsNotUpdatableAndForeignKeysAreMarked) {
  auto db = mdb::Database::open(fixture("jet4/indexTestV2000.mdb"));
  mdb::TableDef t = db->table("Table1");
  int fks = 0;
  for (const auto& i : t.indexes) fks += i.foreignKey;
  EXPECT_EQ(fks, 2);
  for (const auto& c : t.columns) EXPECT_EQ(c.updatable, !c.autoNumber);
}

TEST(Catalog, UserTablesOnlyFoundWithoutRegardToCase) {
  auto db = mdb::Database::open(fixture("jet4/testV2000.mdb"));
  EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  EXPECT_EQ(db->table("tAbLe1").name, "Table1");
  EXPECT_EQ(db->openTable("TABLE1")->size(), 2u);
  EXPECT_EQ(errorOf([&] { db->table("MSysObjects"); }),
            "Could not find the input table or query 'MSysObjects'. Make sure it exists and that "
            "its name is spelled correctly.");
  EXPECT_EQ(errorOf([&] { db->openTable("123"); }),
            "Could not find the input table or query '123'. Make sure it exists and that its "
            "name is spelled correctly.");
}

// Columns deleted, and columns added after rows were written, read by their places.
TEST(Rows, DeletedAndAddedColumnsReadRight) {
  for (const char* file : {"jet3/delColTestV1997.mdb", "jet4/delColTestV2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = mdb::Database::open(fixture(file));
    auto rs = db->openTable("Table1");
    EXPECT_EQ(allRows(*rs), (std::vector<std::vector<std::string>>{{"0", "2", "foo", "foo2"},
                                                                   {"3", "5", "bar", "bar2"}}));
  }
}

// Rows moved to other pages are read once, at their slot, and deleted rows not at all.
TEST(Rows, MovedRowsFollowedAndDeletedRowsSkipped) {
  for (const char* file : {"jet3/overflowTestV1997.mdb", "jet4/overflowTestV2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = mdb::Database::open(fixture(file));
    auto rows = allRows(*db->openTable("Table1"));
    ASSERT_EQ(rows.size(), 7u);
    // A moved row stays at its slot's place: rows come back in slot order.
    std::vector<std::string> marks;
    for (auto& r : rows) marks.push_back(r[0] + "|" + r[1]);
    EXPECT_EQ(marks, (std::vector<std::string>{"row1col1|", "row2col1|row2col3", "|row3col3",
                                               "row4col1|row4col2", "|row5col2", "|row6col2",
                                               "row7col1|"}));
  }
  for (const char* file : {"jet3/delTestV1997.mdb", "jet4/delTestV2000.mdb"}) {
    auto db = mdb::Database::open(fixture(file));
    EXPECT_EQ(db->openTable("Table")->size(), 2u) << file;
  }
}

TEST(Rows, NumericFixedTextAndNulls) {
  auto db = mdb::Database::open(fixture("jet4/fixedNumericTestV2000.mdb"));
  auto rows = allRows(*db->openTable("test"));
  EXPECT_EQ(rows,
            (std::vector<std::vector<std::string>>{{"some data", "1", "0", "0", "4", "-1", "1"}}));

  auto users = mdb::Database::open(fixture("jet4/fixedTextTestV2000.mdb"))->openTable("users");
  EXPECT_EQ(users->columns()[8].name, "c_flag_");
  EXPECT_TRUE(users->columns()[8].fixed);
  EXPECT_EQ(users->value(8), mdb::Value("N"));
  EXPECT_EQ(users->value(1), mdb::Value("CORE USER"));
  EXPECT_EQ(users->value(9).toText(), "2009-11-05 23:41:28");

  auto empty = mdb::Database::open(fixture("jet4/testV2000.mdb"))->openTable("Table1");
  EXPECT_FALSE(empty->value(0).isNull());
}

// Memo and OLE values inline, on one long value page, and chained across pages.
TEST(Rows, LongValuesOfEveryPlacement) {
  for (const char* file : {"jet3/test2V1997.mdb", "jet4/test2V2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = mdb::Database::open(fixture(file));
    auto rs = db->openTable("MSP_PROJECTS");
    ASSERT_EQ(rs->size(), 1u);
    int author = rs->findColumn("proj_prop_author");
    ASSERT_GE(author, 0);
    mdb::Value authorValue = rs->value(static_cast<std::size_t>(author));
    const std::string* text = authorValue.as<std::string>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rfind("Jon Iles this is a a vawesrasoih", 0), 0u);
    int blob = rs->findColumn("RESERVED_BINARY_DATA");
    ASSERT_GE(blob, 0);
    mdb::Value blobValue = rs->value(static_cast<std::size_t>(blob));
    const mdb::Bytes* bytes = blobValue.as<mdb::Bytes>();
    ASSERT_NE(bytes, nullptr);
    // Longer than a page: read through a chain of long value pages.
    EXPECT_EQ(bytes->data.size(), 22970u);
    // The row is longer than 256 bytes: in Jet 3 its variable columns past that point are
    // found through the row's jump table.
    EXPECT_EQ(rs->value(static_cast<std::size_t>(rs->findColumn("PROJ_DATA_SOURCE"))).toText(),
              "Z:\\temp\\Project1.mpd");
    EXPECT_EQ(rs->value(static_cast<std::size_t>(rs->findColumn("PROJ_LOCKED"))).toText(), "0");
  }
}

// Text in an 8-bit code page: bytes the code page leaves unassigned keep their value.
TEST(Rows, Jet3TextDecodedFromItsCodePage) {
  auto db = mdb::Database::open(fixture("jet3/testIndexCodesV1997.mdb"));
  auto rs = db->openTable("Table14");
  std::string seen;
  for (; !rs->eof(); rs->moveNext()) seen += rs->value(1).toText();
  EXPECT_NE(seen.find("a\xC3\xA9"
                      "a"),
            std::string::npos);  // é
  EXPECT_NE(seen.find("a\xE2\x82\xAC"
                      "a"),
            std::string::npos);  // € at 0x80
  EXPECT_NE(seen.find("a\xC2\x81"
                      "a"),
            std::string::npos);  // unassigned 0x81
}

// A Jet 3 file takes its text code page from the header's obfuscated area.
TEST(Rows, Jet3CodePageComesFromTheHeader) {
  auto bytes = testing_mdb::readAll(fixture("jet3/testV1997.mdb"));
  // Header: RC4 over 126 bytes from 0x18; the code page is at 0x3C.
  const std::uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  auto area = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + 0x18, 126);
  mdb::rc4(key, area);
  bytes[0x3C] = static_cast<char>(936 & 0xFF);
  bytes[0x3D] = static_cast<char>(936 >> 8);
  mdb::rc4(key, area);
  // "hijklmnop" becomes GBK "中文" followed by "lmnop".
  std::string plain = "hijklmnop";
  auto at = std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end());
  ASSERT_NE(at, bytes.end());
  const char gbk[] = {'\xD6', '\xD0', '\xCE', '\xC4'};
  std::copy(gbk, gbk + 4, at);
  testing_mdb::TempFile copy("gbk.mdb");
  copy.write(bytes);
  auto rs = mdb::Database::open(copy.path())->openTable("Table1");
  std::vector<std::string> b;
  for (; !rs->eof(); rs->moveNext()) b.push_back(rs->value(1).toText());
  EXPECT_NE(std::find(b.begin(), b.end(), "中文lmnop"), b.end());
}

TEST(Open, RefusedFilesAreDescribedPlainly) {
  testing_mdb::TempFile text("notes.mdb");
  text.write(std::vector<char>(5000, 'x'));
  testing_mdb::TempFile tiny("tiny.mdb");
  tiny.write(std::vector<char>(10, '\0'));
  auto abs = [](const std::string& p) {
    return std::filesystem::absolute(p).lexically_normal().string();
  };
  // An ACE file is read (ace_test.cpp); one encrypted by its password is refused.
  testing_mdb::TempFile encrypted("chose.accdb");
  encrypted.write(testing_mdb::encryptedAce());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {encrypted.path(),
       "'chose.accdb' is encrypted with a database password; remove the password in Access "
       "(File, Info, Decrypt Database) to use it here."},
      {fixture("refused/V2000_with-password.mdb"), "Not a valid password."},
      {text.path(), "Unrecognized database format '" + abs(text.path()) + "'."},
      {tiny.path(), "Unrecognized database format '" + abs(tiny.path()) + "'."},
      {"no/such/chose.mdb", "Could not find file '" + abs("no/such/chose.mdb") + "'."},
  };
  for (const auto& [path, message] : cases)
    EXPECT_EQ(errorOf([&] { mdb::Database::open(path); }), message) << path;
}

TEST(Open, EveryFixtureOpensWithoutPasswordAndReadsEveryTable) {
  for (const char* dir : {"jet3", "jet4", "ace"}) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture(dir))) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".mdb" && extension != ".accdb") continue;  // the licence
      SCOPED_TRACE(entry.path().string());
      auto db = mdb::Database::open(entry.path().string());
      // Only the empty banks Jackcess starts its files from have no table.
      if (entry.path().filename().string().rfind("empty", 0) != 0) {
        EXPECT_FALSE(db->tableNames().empty());
      }
      // calcFieldTestV2010's definition counts 3 of the 4 rows its pages hold (mdb-export
      // and Jackcess read 4 as well; examdb check reports it).
      const bool staleCount = entry.path().filename() == "calcFieldTestV2010.accdb";
      for (const auto& name : db->tableNames()) {
        auto rs = db->openTable(name);
        EXPECT_EQ(rs->size(), db->table(name).rowCount + (staleCount ? 1 : 0)) << name;
      }
    }
  }
}

TEST(Open, RelativePathIsTakenFromTheCurrentDirectory) {
  auto here = std::filesystem::current_path();
  std::filesystem::current_path(fixture("jet4"));
  std::shared_ptr<mdb::Database> db;
  EXPECT_NO_THROW(db = mdb::Database::open("testV2000.mdb"));
  std::filesystem::current_path(here);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->path(),
            std::filesystem::path(fixture("jet4/testV2000.mdb")).lexically_normal().string());
}

}  // namespace
