// ACE files (Access 2007-2019, .accdb): every version read as Jet 4 is, the kinds and
// columns ACE adds, rows written where every index stays right, and other writes refused
// before anything is written. The expected values
// are those Jackcess (Access's independent reader and writer) documents for its own test
// files, and the text Access itself wrote beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixtures.h"
#include "mdb/catalog/database_impl.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/write/table.h"
#include "tests/writer/sort_order_patch.h"

namespace {

using testing_mdb::errorOf;
using testing_mdb::fixture;
using testing_mdb::readAll;
using testing_mdb::TempFile;

// Every row of a table, each column's value as text ("" for null).
std::vector<std::vector<std::string>> rowsOf(const std::string& file, const std::string& table) {
  auto rs = mdb::Database::open(file)->openTable(table);
  std::vector<std::vector<std::string>> rows;
  for (; !rs->eof(); rs->moveNext()) {
    rows.emplace_back();
    for (std::size_t c = 0; c < rs->columns().size(); ++c)
      rows.back().push_back(rs->value(c).toText());
  }
  return rows;
}

std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, std::size_t c) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(c));
  return out;
}

// A copy of `bytes` with the format code at 0x14 set to `version`.
std::vector<char> withVersion(std::vector<char> bytes, std::uint8_t version) {
  bytes[0x14] = static_cast<char>(version);
  return bytes;
}

TEST(Ace, EveryVersionIsReadAndANewerOneRefused) {
  struct Case {
    std::string file;
    std::uint8_t version;
  };
  for (const Case& c : {Case{"ace/empty2007.accdb", 2}, Case{"ace/empty2010.accdb", 3},
                        Case{"ace/empty2016.accdb", 5}, Case{"ace/empty2019.accdb", 6},
                        Case{"ace/testV2010.accdb", 3}}) {
    SCOPED_TRACE(c.file);
    mdb::DatabaseImpl db(fixture(c.file));
    EXPECT_TRUE(db.header().ace);
    EXPECT_EQ(db.header().version, c.version);
    EXPECT_EQ(db.format(), mdb::Format::Jet4);
  }
  // 4, which mdbtools names "2013" and no known file has, reads as 3 does; 7 is a format
  // no Access has made yet.
  TempFile v4("v4.accdb"), v7("v7.accdb");
  v4.write(withVersion(readAll(fixture("ace/testV2010.accdb")), 4));
  v7.write(withVersion(readAll(fixture("ace/testV2010.accdb")), 7));
  EXPECT_EQ(rowsOf(v4.path(), "Table1"), rowsOf(fixture("ace/testV2010.accdb"), "Table1"));
  EXPECT_EQ(errorOf([&] { mdb::Database::open(v7.path()); }),
            "Unrecognized database format '" + v7.path() + "'.");
}

TEST(Ace, SystemAndHiddenTablesAreLeftOut) {
  // MSysCompactError has no system flag; the complex columns' tables f_<GUID>_<column>
  // have one.
  EXPECT_EQ(mdb::Database::open(fixture("ace/delTestV2007.accdb"))->tableNames(),
            std::vector<std::string>{"Table"});
  EXPECT_EQ(mdb::Database::open(fixture("ace/complexDataTestV2007.accdb"))->tableNames(),
            std::vector<std::string>{"Table1"});
}

TEST(Ace, CalculatedColumnsReadTheValuesAccessStored) {
  const auto path = fixture("ace/calcFieldTestV2010.accdb");
  const mdb::TableDef def = mdb::Database::open(path)->table("Table1");
  // Kinds from the columns' ResultType, not the kind stored (IsRich: Integer).
  EXPECT_TRUE(def.columns[8].calculated);
  EXPECT_EQ(def.columns[8].kind, mdb::Kind::Boolean);
  EXPECT_EQ(def.columns[7].kind, mdb::Kind::Currency);
  EXPECT_FALSE(def.columns[8].updatable);
  EXPECT_FALSE(def.columns[6].calculated);
  const std::vector<std::vector<std::string>> expected = {
      {"1", "Bruce", "Wayne", "Wayne, Bruce", "Gotham", "12", "1000000.0000", "83333.3333", "1",
       "Wayne, Bruce=Wayne, Bruce", "19230.7692307692", "1000000.0000", "1", "50.325000",
       "50.325000", "2583.2092", "56505085819.424791296572280180"},
      {"2", "Bart", "Simpson", "Simpson, Bart", "Springfield", "13", "-1.0000", "-0.0833", "0",
       "Simpson, Bart=Simpson, Bart", "-0.0192307692307692", "-1.0000", "1", "-36.222200",
       "-36.222200", "0.0035889593", "-0.0784734499180612994241100748"},
      {"3", "John", "Doe", "Doe, John", "Nowhere", "9", "0.0000", "0.0000", "0",
       "Doe, John=Doe, John", "0", "0.0000", "1", "0.012300", "0.012300", "0", "0.00000000"},
      {"4", "Test", "User", "User, Test", "Hockessin", "10", "100.0000", "8.3333", "0",
       "User, Test=User, Test", "1.92307692307692", "100.0000", "1", "102030405060.654321",
       "102030405060.654321", "1.27413e-10", "0.0000002787019289824216980830"},
  };
  EXPECT_EQ(rowsOf(path, "Table1"), expected);
}

TEST(Ace, ExtendedDatesReadAsTheTextAccessWroteBesideThem) {
  const auto rows = rowsOf(fixture("ace/extDateTestV2019.accdb"), "Table1");
  // DateExtStr holds what Access showed for DateExt, in the US form.
  EXPECT_EQ(column(rows, 2),
            (std::vector<std::string>{"2020-06-17 00:00:00", "2021-06-14 00:00:00",
                                      "2021-06-14 12:45:00", "2021-06-14 01:45:00", "",
                                      "2021-06-14 22:45:12.3456789", "1765-06-14 12:45:00",
                                      "0100-06-14 12:45:00.1234567", "1265-06-14 12:45:00"}));
  EXPECT_EQ(column(rows, 4)[5], "6/14/2021 10:45:12.3456789 PM");
  EXPECT_EQ(
      mdb::Database::open(fixture("ace/extDateTestV2019.accdb"))->table("Table1").columns[2].kind,
      mdb::Kind::ExtendedDateTime);
}

TEST(Ace, ComplexColumnsShowTheirValuesJoined) {
  const auto rows = rowsOf(fixture("ace/complexDataTestV2007.accdb"), "Table1");
  // id, memo history, memo, appended memo, multi-value, attachments.
  const std::vector<std::vector<std::string>> expected = {
      {"row1", "", "", "", "", ""},
      {"row2", "row2-memo", "row2-memo", "row2-memo", "value1; value4",
       "test_data.txt; test_data2.txt"},
      {"row3", "row3-memo; row3-memo-revised; row3-memo-again", "row3-memo", "row3-memo-again",
       "value1; value2; value3; value4", ""},
      {"row4", "row4-memo", "row4-memo", "row4-memo", "", "test_data2.txt"},
  };
  EXPECT_EQ(rows, expected);
}

// A bank Jackcess made in the Access 2016 format; the values as Jackcess reads them back.
TEST(Ace, BigIntReadsEverySixtyFourBitValue) {
  const auto path = fixture("banks/ace2016-questions.accdb");
  EXPECT_EQ(mdb::Database::open(path)->table("numbers").columns[1].kind, mdb::Kind::BigInt);
  EXPECT_EQ(
      column(rowsOf(path, "numbers"), 1),
      (std::vector<std::string>{"0", "1", "-1", "2147483648", "-2147483649", "9007199254740993",
                                "9223372036854775807", "-9223372036854775808", ""}));
  auto rs = mdb::Database::open(path)->openTable("numbers");
  rs->moveTo(6);
  EXPECT_EQ(rs->value(1), mdb::Value(std::int64_t{9223372036854775807}));
}

TEST(Ace, TextColumnsKeepTheirSortOrderForTheWriter) {
  struct Case {
    std::string file;
    std::uint8_t version;  // 0 "General Legacy" (Jet 4's), 1 "General" (Access 2010)
  };
  for (const Case& c :
       {Case{"ace/testV2007.accdb", 0}, Case{"ace/testV2010.accdb", 1},
        Case{"ace/indexTestV2010.accdb", 1}, Case{"jet4/testV2000.mdb", 0},
        Case{"banks/ace2007-questions.accdb", 0}, Case{"banks/ace2010-questions.accdb", 1},
        Case{"banks/ace2016-questions.accdb", 1}}) {
    SCOPED_TRACE(c.file);
    mdb::DatabaseImpl db(fixture(c.file));
    const auto table = db.loadTable(db.userTables().front().name);
    bool text = false;
    for (std::size_t i = 0; i < table->def.columns.size(); ++i) {
      const mdb::Kind kind = table->def.columns[i].kind;
      if (kind != mdb::Kind::Text && kind != mdb::Kind::Memo) continue;
      text = true;
      EXPECT_EQ(table->places[i].sortLocale, 1033) << table->def.columns[i].name;
      EXPECT_EQ(table->places[i].sortVersion, c.version) << table->def.columns[i].name;
    }
    EXPECT_TRUE(text);
  }
}

TEST(Ace, AnEncryptedFileIsRefusedInOneSentenceAndLeftAsItWas) {
  TempFile copy("chose.accdb");
  const auto bytes = testing_mdb::encryptedAce();
  copy.write(bytes);
  EXPECT_EQ(errorOf([&] { mdb::Database::open(copy.path()); }),
            "'chose.accdb' is encrypted with a database password; remove the password in Access "
            "(File, Info, Decrypt Database) to use it here.");
  EXPECT_EQ(readAll(copy.path()), bytes);
  EXPECT_FALSE(std::filesystem::exists(copy.path() + "-journal"));
}

// The window's post and append into each ACE bank's question table, whose one index is
// the primary key over ID; and into 'numbers', whose text index is in General Legacy (2007)
// or Access 2010's General (2010, 2016), beside a BIGINT in the 2016 bank. Read back after the
// writer is gone, and found whole by the check.
TEST(Ace, PostsAndAppendsLandWhereEveryIndexIsKept) {
  for (const char* file : {"banks/ace2007-questions.accdb", "banks/ace2010-questions.accdb",
                           "banks/ace2016-questions.accdb"}) {
    SCOPED_TRACE(file);
    TempFile copy("chose.accdb");
    copy.write(readAll(fixture(file)));
    {
      auto db = mdb::Database::open(copy.path());
      auto rs = db->openTable("123");
      rs->moveTo(4);
      rs->update({{1, mdb::Value("改过的第5题")}, {6, mdb::Value("D")}});
      rs->append({{1, mdb::Value("新题")}, {2, mdb::Value("甲")}, {6, mdb::Value("A")}});
      auto numbers = db->openTable("numbers");
      numbers->update({{1, mdb::Value(std::int64_t{123456})}, {2, mdb::Value("新名字")}});
      numbers->append({{2, mdb::Value("Ärger über Öl")}});
    }
    const auto rows = rowsOf(copy.path(), "123");
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_EQ(rows[4][1], "改过的第5题");
    EXPECT_EQ(rows[4][6], "D");
    EXPECT_EQ(rows[40][0], "41");  // the next auto-number
    EXPECT_EQ(rows[40][1], "新题");
    EXPECT_EQ(rows[3][1], "第4题：下列哪一项是正确的？");
    EXPECT_EQ(rowsOf(copy.path(), "numbers")[0][1], "123456");
    EXPECT_EQ(rowsOf(copy.path(), "numbers")[0][2], "新名字");
    EXPECT_EQ(mdb::Database::check(copy.path()), std::vector<std::string>{});
  }
}

// Writes the engine cannot keep right are refused before anything is written: a text key
// in a sort order it does not key (the bank's 'numbers' made to name Chinese (PRC)'s), a
// row of a table with complex or calculated columns, a new table.
TEST(Ace, WritesThatWouldBreakWhatAccessKeepsAreRefusedFirst) {
  struct Case {
    const char* file;
    std::function<void(const std::string&)> write;
    std::string message;
    std::uint16_t numbersLocale = 0;  // the sort order 'numbers' is made to name, if any
  };
  const std::string pinyin =
      "The change cannot be written: table 'numbers' has an index over text in the sort order "
      "\"Chinese (PRC)\" (locale 2052), whose keys this program cannot write (index 'name').";
  const std::vector<Case> cases = {
      {"banks/ace2010-questions.accdb",
       [](const std::string& path) {
         mdb::Database::open(path)->openTable("numbers")->append({{2, mdb::Value("x")}});
       },
       pinyin, 2052},
      {"banks/ace2016-questions.accdb",
       [](const std::string& path) {
         mdb::Database::open(path)->openTable("numbers")->update({{2, mdb::Value("x")}});
       },
       pinyin, 2052},
      {"ace/complexDataTestV2007.accdb",
       [](const std::string& path) {
         const auto write = mdb::Database::write(path);
         write->table("Table1").append({{0, mdb::Value("x")}});
         write->commit();
       },
       "Table 'Table1' has attachment or multi-value columns "
       "('VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880', 'multi-value-data', "
       "'attach-data'); this program can change its rows but cannot add one. Add the row in "
       "Access."},
      {"ace/complexDataTestV2007.accdb",
       [](const std::string& path) {
         const auto write = mdb::Database::write(path);
         auto& table = write->table("Table1");
         table.update(
             0, [](const mdb::Value&) { return true; },
             {{static_cast<std::size_t>(table.findColumn("multi-value-data")), mdb::Value()}});
         write->commit();
       },
       "Column 'multi-value-data' of table 'Table1' is an attachment or multi-value column, "
       "which this program does not write. Change it in Access."},
      {"ace/calcFieldTestV2010.accdb",
       [](const std::string& path) {
         mdb::Database::open(path)->openTable("Table1")->update({{1, mdb::Value("x")}});
       },
       "Table 'Table1' has calculated columns ('LastFirst', 'LastFirstLen', 'MonthlySalary', "
       "'IsRich', 'AllNames', 'WeeklySalary', 'SalaryTest', 'BoolTest', 'DecimalTest', "
       "'FloatTest', 'BigNumTest'), whose values Access works out from the other columns; this "
       "program does not change that table. Make the change in Access."},
      {"ace/testV2007.accdb",
       [](const std::string& path) {
         const auto write = mdb::Database::write(path);
         write->addTable({"new", {{"a", mdb::Kind::Text, 10, false}}, std::nullopt});
         write->commit();
       },
       "'chose.accdb' is an Access 2007-2019 database, in which this program changes rows but "
       "makes no new table; make the table 'new' in Access first, or save the bank there as an "
       "Access 2002-2003 database (.mdb)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFile copy("chose.accdb");
    copy.write(readAll(fixture(c.file)));
    if (c.numbersLocale) test_fixtures::setTextSortOrder(copy.path(), "numbers", c.numbersLocale);
    const auto bytes = readAll(copy.path());
    try {
      c.write(copy.path());
      ADD_FAILURE() << "not refused";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.kind(), mdb::ErrorKind::Refused);
    }
    EXPECT_EQ(readAll(copy.path()), bytes);
    EXPECT_FALSE(std::filesystem::exists(copy.path() + "-journal"));
  }
}

// A text key is written in the orders the engine encodes, General (locale 1033) in both
// its versions; another locale's is refused, naming it. Jet 4 files name the locale per
// column too.
TEST(SortOrders, TextKeysInGeneralOnly) {
  mdb::DatabaseImpl db(fixture("jet4/testV2000.mdb"));
  auto table = *db.loadTable("Table1");
  const mdb::RealIndex* text = nullptr;
  for (const auto& idx : table.realIndexes)
    for (const auto& ic : idx.columns)
      if (table.def.columns[ic.column].kind == mdb::Kind::Text) text = &idx;
  ASSERT_NE(text, nullptr);
  const std::size_t col = text->columns.front().column;
  std::vector<mdb::Value> values(table.def.columns.size());
  values[col] = mdb::Value("key");
  struct Case {
    std::uint16_t locale;
    std::uint8_t version;
    std::string why;  // empty: written
  };
  for (const Case& c :
       {Case{1033, 0, ""}, Case{1033, 1, ""},
        Case{2052, 0,
             "an index over text in the sort order \"Chinese (PRC)\" (locale 2052), whose keys "
             "this program cannot write"},
        Case{1033, 2,
             "an index over text in the sort order \"General\" (locale 1033) in its version 2, "
             "whose keys this program cannot write"},
        Case{4, 0,
             "an index over text in the sort order of locale 4, whose keys this program cannot "
             "write"}}) {
    SCOPED_TRACE(c.locale);
    for (const auto& ic : text->columns) {
      table.places[ic.column].sortLocale = c.locale;
      table.places[ic.column].sortVersion = c.version;
    }
    std::string why;
    EXPECT_EQ(mdb::wr::indexKey(table, *text, values, &why).has_value(), c.why.empty());
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
