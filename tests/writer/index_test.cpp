// Index trees laid out by other writers (Access itself, an independent library) grown by
// this engine, and judged by readers that are not its own: every entry of every index is
// searched from the root as another reader searches it, every row read by mdb-export, and
// the consistency check, which searches the same way, must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "mdb/api/snapshot_recordset.h"
#include "mdb/check/check.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/runtime.h"
#include "mdb/write/table.h"
#include "mdb/write/table_writer.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/index_check.h"
#include "tests/writer/other_reader.h"
#include "tests/writer/row_maker.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::run;

std::vector<std::string> problems(const std::string& path) {
  mdb::PageFile f(path);
  return mdb::check::checkFile(f);
}

using writer_test::indexRoots;
using writer_test::lostEntries;

// The bank's rows i in [from, to) as README.md of the banks describes them, as CSV.
std::string bankRows(int from, int to) {
  std::ostringstream s;
  s << "question,a,b,c,d,answer\n";
  for (int i = from; i < to; ++i)
    s << "第" << i << "题：下列哪一项是正确的？,选项甲" << i << ",选项乙" << i << ",选项丙" << i
      << ",选项丁" << i << ","
      << "ABCD"[(i - 1) % 4] << "\n";
  return s.str();
}

// The primary key entry a bank's row ID has: flag 0x7F, the value with its sign bit
// flipped, big-endian.
std::vector<std::uint8_t> idKey(std::uint32_t id) {
  const std::uint32_t v = id ^ 0x80000000u;
  return {0x7F, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Bytes [at, at + n) of a file.
std::vector<std::uint8_t> fileBytes(const std::string& path, std::uint64_t at, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::vector<std::uint8_t> out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return out;
}

// The second row-count statistic of table 123's first index (Jet 4: 12 bytes per index
// from offset 63 of the definition page, the second statistic at 4).
std::uint32_t keyStatistic(const std::string& path) {
  std::uint32_t page = 0;
  {
    mdb::PageFile f(path);
    mdb::wr::WriteTransaction tx(f);
    page = mdb::wr::tableInWrite(tx.pages(), "123").def.definitionPage;
  }
  auto b = fileBytes(path, std::uint64_t{page} * 4096 + 63 + 4, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

// The file main's examdb import wrote when it appended rows 1001 to 1150 to the 1000-row
// bank (split leaves hung off the leaf chain, out of the root search's reach), kept as the
// pages that differ from the fixture: 4-byte little-endian page number, then the page.
TEST(CheckSearchesFromTheRoot, FindsKeysThatOnlyALeafWalkReaches) {
  writer_test::TempDir dir("writer-index-");
  const std::string db = dir.copy(examdb_test::fixture("banks/jet4-1000-questions.mdb"));
  {
    std::ifstream patch(fs::path(WRITER_DATA) / "bank-1000-plus-150-lost-keys.pages",
                        std::ios::binary);
    ASSERT_TRUE(patch);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> page(4096);
    unsigned char no[4];
    while (patch.read(reinterpret_cast<char*>(no), 4) && patch.read(page.data(), 4096)) {
      f.seekp(static_cast<std::streamoff>(no[0] | no[1] << 8 | no[2] << 16 | no[3] << 24) * 4096);
      f.write(page.data(), 4096);
    }
  }
  ASSERT_FALSE(lostEntries(db).empty()) << "the kept file no longer shows the fault";
  auto r = run({examdb_test::examdbProgram(), "check", db});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("table '123': index 'PrimaryKey': key ID=702 is not found from the "
                       "index root"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("more keys are not found from the index root"), std::string::npos);
}

struct Bank {
  const char* file;
  const char* name;  // the test's
};

class BankAppends : public testing::TestWithParam<Bank> {};

// 1,000 rows in batches of 1 to 500, each batch its own import as a user runs it.
TEST_P(BankAppends, EveryRowIsFoundFromTheRootAndReadByMdbExport) {
  writer_test::TempDir dir("writer-index-");
  const std::string db = dir.copy(examdb_test::fixture(GetParam().file));
  std::vector<writer_test::IndexRoot> roots;
  for (const auto& r : indexRoots(db))
    if (r.table == "123") roots.push_back(r);
  ASSERT_EQ(roots.size(), 1u);
  const int before =
      static_cast<int>(writer_test::OtherReader(db).leafEntries(roots[0].root).size());
  int next = before + 1;
  for (int batch : {1, 2, 3, 7, 20, 47, 70, 100, 250, 500}) {
    const std::string csv = dir.write("rows.csv", bankRows(next, next + batch));
    auto r = run({examdb_test::examdbProgram(), "import", db, "123", csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    next += batch;
    EXPECT_EQ(lostEntries(db), std::vector<std::string>{}) << "after a batch of " << batch;
  }
  ASSERT_EQ(next, before + 1001);
  {
    // Pages the appends filled left the free-space map: only the page still taking rows
    // is in it.
    mdb::PageFile f(db);
    mdb::wr::WriteTransaction tx(f);
    auto t = mdb::wr::tableInWrite(tx.pages(), "123");
    EXPECT_LE(mdb::wr::mapPages(tx.pages(), t.freePagesPointer).size(), 1u);
  }
  // The index's second statistic, which counts its distinct keys, took every new one.
  // The fixture's own figure, from a copy: reading it opens a write transaction.
  writer_test::TempDir original("writer-index-");
  EXPECT_EQ(keyStatistic(db),
            keyStatistic(original.copy(examdb_test::fixture(GetParam().file))) + 1000);

  // Every ID, by the key another reader computes for it, found from the root.
  writer_test::OtherReader reader(db);
  const auto entries = reader.leafEntries(roots[0].root);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(before + 1000));
  std::set<std::uint32_t> ids;
  for (const auto& e : entries) {
    ASSERT_EQ(e.size(), 9u);
    const std::vector<std::uint8_t> key(e.begin(), e.begin() + 5);
    const std::uint32_t id = (std::uint32_t{key[1]} << 24 | std::uint32_t{key[2]} << 16 |
                              std::uint32_t{key[3]} << 8 | key[4]) ^
                             0x80000000u;
    EXPECT_EQ(key, idKey(id));
    EXPECT_TRUE(reader.finds(roots[0].root, e)) << "ID " << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), entries.size());
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), static_cast<std::uint32_t>(before + 1000));

  EXPECT_EQ(problems(db), std::vector<std::string>{});
  if (!examdb_test::onPath("mdb-export")) GTEST_SKIP() << "mdb-export is not installed";
  const auto rows = examdb_test::parseCsv(run({"mdb-export", db, "123"}).out);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(before + 1001));
  std::set<int> exported;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const int id = std::stoi(rows[i][0].text);
    exported.insert(id);
    EXPECT_EQ(rows[i][1].text, "第" + std::to_string(id) + "题：下列哪一项是正确的？");
    EXPECT_EQ(rows[i][6].text, std::string(1, "ABCD"[(id - 1) % 4]));
  }
  EXPECT_EQ(exported.size(), static_cast<std::size_t>(before + 1000));
}

// The ACE banks hold table 123 beside a table `numbers` whose text index, in the 2010 and
// 2016 banks, has a sort order the engine does not write; table 123 is written in all.
INSTANTIATE_TEST_SUITE_P(
    Banks, BankAppends,
    testing::Values(Bank{"banks/jet4-1000-questions.mdb", "Questions1000"},
                    Bank{"banks/jet4-300-memo-questions.mdb", "MemoQuestions300"},
                    Bank{"banks/ace2007-questions.accdb", "Ace2007"},
                    Bank{"banks/ace2010-questions.accdb", "Ace2010"},
                    Bank{"banks/ace2016-questions.accdb", "Ace2016"}),
    [](const testing::TestParamInfo<Bank>& info) { return std::string(info.param.name); });

// Questions long enough for pages of their own: one page each, or a chain of pages.
TEST(LongValueMaps, PagesOfNewMemosAreInTheColumnsMaps) {
  writer_test::TempDir dir("writer-index-");
  const std::string db = dir.copy(examdb_test::fixture("banks/jet4-300-memo-questions.mdb"));
  std::string csv = "question,answer\n";
  const std::string oneLine = "第一行：这是一道很长的题目，用来占满一页。";
  std::string longest;
  for (int i = 0; i < 40; ++i) {
    std::string q;
    for (int k = 0; k < (i % 4 == 0 ? 200 : 20); ++k) q += oneLine;
    csv += q + std::to_string(i) + ",A\n";
    if (q.size() > longest.size()) longest = q + std::to_string(i);
  }
  auto r = run({examdb_test::examdbProgram(), "import", db, "123", dir.write("long.csv", csv)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(problems(db), std::vector<std::string>{});
  if (examdb_test::onPath("mdb-export")) {
    auto out = run({"mdb-export", db, "123"}).out;
    EXPECT_NE(out.find(longest), std::string::npos);
  }

  // Written without the maps, as before, the check names the pages the maps miss.
  {
    mdb::PageFile f(db);
    mdb::wr::WriteTransaction tx(f);
    auto t = mdb::wr::tableInWrite(tx.pages(), "123");
    ASSERT_FALSE(t.longValueMaps.empty());
    t.longValueMaps.clear();
    mdb::wr::TableWriter w(tx.pages(), t);
    w.append({{1, mdb::Value(longest)}});
    w.finish();
    tx.commit();
  }
  auto found = problems(db);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("of column 'question' is missing from the column's page map"),
            std::string::npos)
      << found[0];
}

// A Jet 4 file's map of free pages covers 512 pages at first; the file grows past them.
TEST(GlobalPageMap, GrowsWithTheFile) {
  writer_test::TempDir dir("writer-index-");
  const std::string db = dir.copy(examdb_test::fixture("banks/jet4-300-memo-questions.mdb"));
  std::string q;
  for (int k = 0; k < 500; ++k) q += "很长的题目";  // 2,500 characters: two pages each
  std::string csv = "question,answer\n";
  for (int i = 0; i < 260; ++i) csv += q + std::to_string(i) + ",B\n";
  auto r = run({examdb_test::examdbProgram(), "import", db, "123", dir.write("big.csv", csv)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GT(fs::file_size(db), 520u * 4096);
  // Checked: the map reaches the last page and marks none in use as free.
  EXPECT_EQ(problems(db), std::vector<std::string>{});
  if (examdb_test::onPath("mdb-export")) {
    EXPECT_EQ(examdb_test::parseCsv(run({"mdb-export", db, "123"}).out).size(), 300u + 260u + 1u);
  }
}

// Every Access-made table with an index takes rows spread over its keys, in transactions
// of 100, until 600 are in or the engine refuses one (a duplicate in a short column; in an
// ACE file, a text key in Access 2010's sort order, a complex or a calculated column).
TEST(AccessTreesGrow, EveryEntryStaysFoundFromTheRoot) {
  ASSERT_TRUE(mdb::startRuntime());
  std::size_t grown = 0, aceGrown = 0;
  for (const char* sub : {"jet3", "jet4", "ace"})
    for (const auto& file : examdb_test::fixtureFiles(sub)) {
      writer_test::TempDir dir("writer-index-");
      const std::string db = dir.copy(examdb_test::fixture(file));
      const auto old = problems(db);
      std::vector<mdb::CatalogEntry> tables;
      {
        mdb::PageFile f(db);
        mdb::wr::WriteTransaction tx(f);
        tables = mdb::wr::listTables(tx.pages());
      }
      std::size_t added = 0;
      for (const auto& e : tables) {
        const std::string& name = e.name;
        const std::uint32_t page = e.definitionPage;
        std::uint64_t seq = 0;
        for (int batch = 0; batch < 6; ++batch) {
          mdb::PageFile f(db);
          mdb::wr::WriteTransaction tx(f);
          auto t = mdb::wr::tableInWriteAt(tx.pages(), page, name);
          if (t.realIndexes.empty()) break;
          try {
            mdb::wr::TableWriter w(tx.pages(), t);
            for (int i = 0; i < 100; ++i) w.append(writer_test::makeRow(t, seq++));
            w.finish();
            tx.commit();
            added += 100;
          } catch (const mdb::Error&) {
            break;  // the batch is dropped whole: nothing was committed
          }
        }
      }
      if (added == 0) continue;
      ++grown;
      if (std::string(sub) == "ace") ++aceGrown;
      EXPECT_EQ(lostEntries(db), std::vector<std::string>{}) << file;
      std::set<std::string> known(old.begin(), old.end());
      for (const auto& p : problems(db)) EXPECT_TRUE(known.count(p)) << file << ": " << p;
      if (examdb_test::onPath("mdb-export"))
        for (const auto& e : tables) {
          auto r = run({"mdb-export", db, e.name});
          EXPECT_EQ(r.exitCode, 0) << file << " " << e.name << ": " << r.err;
        }
    }
  EXPECT_GE(grown, 5u);
  EXPECT_GE(aceGrown, 3u);
}

}  // namespace

// A new bank with an index over each kind Jet 4 indexes, ascending and descending, one over
// two columns: rows appended in scrambled order come back from each index's leaves in the
// order of their values, every entry is found from the root, and mdbtools reads every row.
TEST(NewIndexes, EveryKindKeepsItsValuesInOrder) {
  writer_test::TempDir dir("writer-index-");
  const std::string db = dir / "kinds.mdb";
  using mdb::Kind;
  struct Col {
    const char* name;
    Kind kind;
    bool ascending;
  };
  const Col cols[] = {{"yes", Kind::Boolean, true},        {"byte", Kind::Byte, false},
                      {"int", Kind::Integer, true},        {"long", Kind::Long, false},
                      {"money", Kind::Currency, true},     {"single", Kind::Single, false},
                      {"double", Kind::Double, true},      {"when", Kind::DateTime, false},
                      {"bytes", Kind::Binary, true},       {"fixed", Kind::Binary, false},
                      {"text", Kind::Text, false},         {"memo", Kind::Memo, true},
                      {"guid", Kind::ReplicationId, true}, {"dec", Kind::Numeric, true},
                      {"decdown", Kind::Numeric, false}};
  mdb::NewTable t;
  t.name = "k";
  t.columns.push_back({"ID", Kind::Long, 0, true});
  t.indexes.push_back({"PrimaryKey", {{0, true}}, true, false, false});
  for (const Col& c : cols) {
    mdb::NewColumn n{c.name, c.kind, 16};
    n.fixedLength = std::string(c.name) == "fixed";
    if (n.fixedLength) n.length = 4;
    n.precision = 12;
    n.scale = 3;
    t.indexes.push_back({std::string("by_") + c.name,
                         {{t.columns.size(), c.ascending}},
                         false,
                         false,
                         c.kind == Kind::Memo});
    t.columns.push_back(n);
  }
  t.indexes.push_back({"pair", {{11, true}, {14, false}}, false, true, false});  // text, dec

  constexpr int kRows = 400;
  std::vector<int> order(kRows);
  for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = (i * 263) % kRows;
  // Row i's value of each column grows with i (kind by kind), with a null now and then.
  auto valueOf = [](Kind kind, const std::string& name, int i) -> mdb::Value {
    const int v = i - 200;
    if (i % 37 == 5 && kind != Kind::Boolean) return {};
    char buf[64];
    switch (kind) {
      case Kind::Boolean:
        return mdb::Value(i >= 200);
      case Kind::Byte:
        return mdb::Value(i / 2);
      case Kind::Integer:
      case Kind::Long:
        return mdb::Value(v * 97);
      case Kind::Currency:
        return mdb::Value(mdb::Currency{v * 12345});
      case Kind::Single:
      case Kind::Double:
        return mdb::Value(v * 1.25);
      case Kind::DateTime:
        return mdb::Value(mdb::DateTime{v * 3.5});
      case Kind::Binary:
        if (name == "fixed")  // 2 bytes of 4: the rest are zeros as stored
          return mdb::Value(
              mdb::Bytes{{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}});
        {  // 10 or 11 bytes: two runs of a key, a longer value after its prefix
          std::vector<std::uint8_t> b(9, 7);
          b.push_back(static_cast<std::uint8_t>(i / 2));
          if (i % 2) b.push_back(1);
          return mdb::Value(mdb::Bytes{std::move(b)});
        }
      case Kind::Text:
      case Kind::Memo:
        std::snprintf(buf, sizeof buf, "%s%04d", i % 2 ? "Row" : "row", i);
        return mdb::Value(std::string(buf));
      case Kind::ReplicationId:
        std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-00000000%04X}", i * 7919, i);
        return mdb::Value(std::string(buf));
      case Kind::Numeric:
        std::snprintf(buf, sizeof buf, "%s%d.%03d", v < 0 ? "-" : "", std::abs(v) * 31,
                      std::abs(v) % 1000);
        return mdb::Value(std::string(buf));
      default:
        return {};
    }
  };
  mdb::Database::create(db, {t}, [&](mdb::DatabaseWrite& w) {
    mdb::TableWrite& k = w.table("k");
    for (int i : order) {
      std::vector<mdb::Assignment> row{{0, mdb::Value(i)}};
      for (std::size_t c = 0; c < std::size(cols); ++c)
        row.push_back({c + 1, valueOf(cols[c].kind, cols[c].name, i)});
      k.append(row, mdb::GivenAutoNumbers::Kept);
    }
  });
  EXPECT_EQ(problems(db), std::vector<std::string>{});
  EXPECT_EQ(lostEntries(db), std::vector<std::string>{});

  // Which row each leaf entry names: the ID read at that row's place.
  std::map<std::uint32_t, int> idAt;
  {
    auto rs = mdb::Database::open(db)->openTable("k");
    const auto& snap = dynamic_cast<const mdb::SnapshotRecordset&>(*rs).snapshot();
    for (std::size_t r = 0; !rs->eof(); rs->moveNext(), ++r)
      idAt[snap.locator(r)] = static_cast<int>(*rs->value(0).as<std::int64_t>());
  }
  writer_test::OtherReader reader(db);
  for (const auto& root : indexRoots(db)) {
    SCOPED_TRACE(root.index);
    std::vector<int> ids;
    for (const auto& e : reader.leafEntries(root.root)) {
      const std::size_t n = e.size();
      const std::uint32_t at =
          static_cast<std::uint32_t>(e[n - 4] << 24 | e[n - 3] << 16 | e[n - 2] << 8 | e[n - 1]);
      ASSERT_TRUE(idAt.count(at));
      ids.push_back(idAt[at]);
    }
    const bool memo = root.index == "by_memo";  // ignores nulls
    EXPECT_EQ(ids.size(), memo ? kRows - 11u : static_cast<std::size_t>(kRows));
    if (root.index == "pair" || root.index == "by_yes" || root.index == "PrimaryKey")
      continue;  // ties, and no nulls: the check holds them to their rows
    // Values grow with the row number, so the leaves hold rows by number: nulls first
    // (ascending) or last (descending).
    bool ascending = true;
    for (const Col& c : cols)
      if (root.index == std::string("by_") + c.name) ascending = c.ascending;
    auto nullRow = [](int i) { return i % 37 == 5; };
    std::vector<int> want;
    for (int i = 0; i < kRows; ++i)
      if (nullRow(i) && !memo) want.push_back(i);
    for (int i = 0; i < kRows; ++i)
      if (!nullRow(i)) want.push_back(i);
    if (!ascending) std::reverse(want.begin(), want.end());
    if (root.index == "by_decdown") {
      // Jet 4 keys a descending decimal with its sign byte as it is (Access 2007 changed
      // this): the negative values come first, then the rest, each part descending.
      std::stable_partition(want.begin(), want.end(), [](int i) { return i < 200; });
      std::stable_partition(want.begin(), want.end(), [&](int i) { return !nullRow(i); });
    }
    // Rows of one key (the nulls; Byte's i / 2) lie in the order of their places.
    const int per = root.index == "by_byte" ? 2 : 1;
    for (int& id : ids) id = nullRow(id) ? -1 : id / per;
    for (int& w : want) w = nullRow(w) ? -1 : w / per;
    EXPECT_EQ(ids, want);
  }
  if (examdb_test::onPath("mdb-export")) {
    const auto r = run({"mdb-export", "-b", "hex", db, "k"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kRows + 1);
  }
}

namespace {

// The tree under `root` as Access lays it out: each node entry is the last entry under its
// child, no page but the root is empty, and the leaves' chain runs through every leaf in
// order. Returns the first fault, or "".
std::string strictTreeFault(mdb::wr::Pages& pages, std::uint32_t root) {
  std::vector<std::uint32_t> leaves;
  std::function<std::string(std::uint32_t, int)> walk = [&](std::uint32_t pg,
                                                            int depth) -> std::string {
    if (depth > 32) return "too deep";
    const mdb::IndexPage ip = pages.index(pg);
    if (ip.type != 3) {
      if (ip.entries.empty() && pg != root) return "empty leaf " + std::to_string(pg);
      leaves.push_back(pg);
      return "";
    }
    if (ip.entries.empty() && ip.tail == 0) return "empty node " + std::to_string(pg);
    for (const auto& e : ip.entries) {
      if (auto bad = walk(mdb::nodeChild(e), depth + 1); !bad.empty()) return bad;
      mdb::IndexPage child = pages.index(mdb::nodeChild(e));
      while (child.type == 3 && child.tail) child = pages.index(child.tail);
      const mdb::ByteVec last =
          child.type == 3 ? mdb::nodeKey(child.entries.back()) : child.entries.back();
      if (mdb::nodeKey(e) != last) return "a bound of page " + std::to_string(pg) + " is stale";
    }
    return ip.tail ? walk(ip.tail, depth + 1) : "";
  };
  if (auto bad = walk(root, 0); !bad.empty()) return bad;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const mdb::IndexPage ip = pages.index(leaves[i]);
    if (ip.prev != (i ? leaves[i - 1] : 0) ||
        ip.next != (i + 1 < leaves.size() ? leaves[i + 1] : 0))
      return "the leaf chain skips at page " + std::to_string(leaves[i]);
  }
  return "";
}

}  // namespace

// Updates that move every key of a text index elsewhere, twice, empty whole leaves: each
// leaves the tree, and every bound stays its child's last entry, as Access keeps them.
TEST(IndexRemoval, EmptiedPagesLeaveTheTreeAndBoundsStayExact) {
  writer_test::TempDir dir("index-removal");
  const std::string bank = dir / "chose.mdb";
  mdb::NewTable t{"123",
                  {{"ID", mdb::Kind::Long, 4, true}, {"question", mdb::Kind::Text}},
                  0,
                  {{"question", {{1, true}}}}};
  mdb::Database::create(bank, {t}, [](mdb::DatabaseWrite& w) {
    auto& table = w.table("123");
    std::string q;
    for (int i = 0; i < 3000; ++i) {
      q.clear();
      for (int k = 0; k < 5 + i % 50; ++k) {
        const char32_t c = 0x4E00 + static_cast<char32_t>((i * 7919 + k * 104729) % 20000);
        q += static_cast<char>(0xE0 | c >> 12);
        q += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        q += static_cast<char>(0x80 | (c & 0x3F));
      }
      table.append({{1, mdb::Value(q)}});
    }
  });
  for (const char* to : {"统一的新题目", "又一个"}) {
    {
      auto w = mdb::Database::write(bank);
      EXPECT_EQ(
          w->table("123").update(0, [](const mdb::Value&) { return true; }, {{1, mdb::Value(to)}}),
          3000u);
      w->commit();
    }
    mdb::PageFile f(bank);
    mdb::wr::WriteTransaction tx(f);
    const auto table = mdb::wr::tableInWrite(tx.pages(), "123");
    for (const auto& idx : table.realIndexes)
      EXPECT_EQ(strictTreeFault(tx.pages(), idx.firstPage), "") << idx.name << " after " << to;
  }
  EXPECT_EQ(mdb::Database::check(bank), std::vector<std::string>{});
  EXPECT_EQ(writer_test::lostEntries(bank), std::vector<std::string>{});
}
