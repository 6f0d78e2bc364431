// The deep check by an independent writer, for developers (CI has no Jackcess): banks made
// by the Jackcess oracle (tests/oracles/jackcess, ACE_ORACLE names its ace-oracle) in each
// format and General order, thousands of rows of many scripts appended and changed through
// examdb import and update (one that moves a thousand keys among them) and the recordset's
// post; then the oracle finds every row from
// every index's root and makes every stored key itself, mdb-export reads the rows, and
// this engine's check passes. Skipped when the oracle is not built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mdb/database.h"
#include "mdb/recordset.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

void putUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Text of `n` characters drawn from many scripts; `controls` adds control characters,
// which a CSV line would not carry.
std::string mixedText(std::uint64_t& seed, std::size_t n, bool controls) {
  static constexpr char32_t kRanges[][2] = {
      {0x4E00, 0x9FFF},   {0x4E00, 0x9FFF},   {0x41, 0x5A},     {0x61, 0x7A},     {0xC0, 0xFF},
      {0x3041, 0x30FF},   {0xAC00, 0xD7A3},   {0x391, 0x3C9},   {0x410, 0x44F},   {0xFF01, 0xFF5E},
      {0x1F600, 0x1F64F}, {0x20000, 0x2A6DF}, {0x2D, 0x2D},     {0x27, 0x27},     {0x300, 0x36F},
      {0x5D0, 0x5EA},     {0x621, 0x64A},     {0x2000, 0x206F}, {0x30, 0x39},     {0x100, 0x24F},
      {0xE000, 0xF8FF},   {0xF900, 0xFAFF},   {0xFE30, 0xFE6F}, {0xFF61, 0xFFDC}, {0x20, 0x20}};
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto& r = kRanges[(seed >> 33) % std::size(kRanges)];
    char32_t c = r[0] + static_cast<char32_t>((seed >> 13) % (r[1] - r[0] + 1));
    if (controls && (seed >> 50) % 23 == 0) c = 1 + static_cast<char32_t>((seed >> 40) % 8);
    putUtf8(s, c);
  }
  return s;
}

std::string csvField(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

TEST(JackcessKeys, BanksWrittenHereAreWholeForJackcess) {
  const char* oracleEnv = std::getenv("ACE_ORACLE");
  const fs::path oracle =
      oracleEnv ? fs::path(oracleEnv)
                : fs::path(EXAM_SOURCE_DIR) / "tests/oracles/jackcess/build/ace-oracle";
  if (!fs::exists(oracle)) GTEST_SKIP() << "the Jackcess oracle is not built";
  writer_test::TempDir dir("jackcess-keys");
  struct Bank {
    const char* version;
    const char* order;
  };
  for (const Bank& b : {Bank{"2000", "legacy"}, Bank{"2007", "legacy"}, Bank{"2010", "general"},
                        Bank{"2016", "general"}, Bank{"2019", "general"}, Bank{"2010", "legacy"}}) {
    const std::string name = std::string("v") + b.version + "-" + b.order +
                             (std::string(b.version) == "2000" ? ".mdb" : ".accdb");
    SCOPED_TRACE(name);
    const std::string bank = dir / name;
    ASSERT_EQ(run({oracle.string(), "make", bank, b.version, b.order}).exitCode, 0);
    std::uint64_t seed = 7;
    // examdb import: 2000 rows into 'mixed' (two text indexes, one descending, a memo's,
    // a unique one with a number), 1000 into '123' (a unique index over two texts).
    std::string mixed = "title,body,n\n", questions = "question,a,b,answer\n";
    for (int i = 0; i < 2000; ++i)
      mixed += csvField(mixedText(seed, 1 + i % 40, false)) + "," +
               csvField(mixedText(seed, i % 7 == 0 ? 300 : 1 + i % 90, false)) + "," +
               std::to_string(1000 + i) + "\n";
    for (int i = 0; i < 1000; ++i)
      questions += csvField("第" + std::to_string(100 + i) + "题：" + mixedText(seed, 12, false)) +
                   "," + csvField("选项甲" + std::to_string(i)) + "," +
                   csvField(mixedText(seed, 5, false) + std::to_string(i)) + ",A\n";
    for (const auto& [table, csv] : {std::pair{"mixed", mixed}, std::pair{"123", questions}}) {
      const auto r = run({examdb_test::examdbProgram(), "import", bank, table,
                          dir.write(std::string(table) + ".csv", csv)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // examdb update: rows found by a number, given new titles.
    for (int i = 0; i < 20; ++i) {
      const auto r = run({examdb_test::examdbProgram(), "update", bank, "mixed", "--where",
                          "n=" + std::to_string(1000 + i * 37), "--set",
                          "title=" + mixedText(seed, 9, false)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // One update that moves every imported question's key, emptying whole index pages.
    {
      const auto r = run({examdb_test::examdbProgram(), "update", bank, "123", "--where",
                          "answer=A", "--set", "question=统一的新题目"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The recordset's post: changed rows and new ones, control characters among them.
    {
      auto rs = mdb::Database::open(bank)->openTable("mixed");
      for (std::size_t row = 0; row < 300; ++row) {
        rs->moveTo(row * 5);
        rs->update({{1, mdb::Value(mixedText(seed, 1 + row % 60, true))},
                    {2, mdb::Value(mixedText(seed, 1 + row % 200, true))}});
      }
      for (int i = 0; i < 300; ++i)
        rs->append({{1, mdb::Value(mixedText(seed, 1 + i % 30, true))},
                    {2, mdb::Value(mixedText(seed, 20, true))},
                    {3, mdb::Value(std::int64_t{5000 + i})}});
    }
    const auto check = run({oracle.string(), "check", bank});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The oracle's lines per table ("mixed: 2325 rows, 4 indexes ok") and its summary.
    for (std::size_t at = 0, end; (end = check.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const std::string line = check.out.substr(at, end - at);
      if (line.find(" rows, ") != std::string::npos || line.starts_with("summary"))
        std::printf("%s: %s\n", name.c_str(), line.c_str());
    }
    EXPECT_EQ(mdb::Database::check(bank), std::vector<std::string>{});
    for (const char* table : {"mixed", "123"}) {
      const auto exported = run({"mdb-export", bank, table});
      EXPECT_EQ(exported.exitCode, 0) << table;
    }
    const auto mine = run({examdb_test::examdbProgram(), "export", bank, "mixed"});
    EXPECT_GT(std::count(mine.out.begin(), mine.out.end(), '\n'), 2000);
  }
}

}  // namespace
