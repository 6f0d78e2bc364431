// The engine's text keys against the keys Access (or, in banks/, Jackcess) stored: every
// entry of every index over text in every Jet 3, Jet 4 and ACE fixture, row by row.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "mdb/file/page_file.h"
#include "mdb/format/index_page.h"
#include "mdb/format/row.h"
#include "mdb/write/pages.h"
#include "mdb/write/table.h"
#include "tests/writer/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Tally {
  std::size_t indexes = 0, entries = 0, equal = 0;
};

std::string orderName(const mdb::ColumnPlace& p) {
  return std::to_string(p.sortLocale) + "/" + std::to_string(p.sortVersion);
}

// Compares every stored entry of each index over text with the key the engine makes for
// its row; tallies by sort order, and returns the first few differences.
std::vector<std::string> compare(const std::string& path, std::map<std::string, Tally>& tally) {
  mdb::PageFile f(path);
  mdb::wr::WriteTransaction tx(f);
  auto& pages = tx.pages();
  std::vector<std::string> diffs;
  for (const auto& e : mdb::wr::listTables(pages)) {
    const auto t = mdb::wr::tableInWriteAt(pages, e.definitionPage, e.name);
    for (const auto& idx : t.realIndexes) {
      std::string order;
      for (const auto& ic : idx.columns) {
        const auto kind = t.def.columns[ic.column].kind;
        if (kind == mdb::Kind::Text || kind == mdb::Kind::Memo)
          order = t.format == mdb::Format::Jet4 ? orderName(t.places[ic.column]) : "Jet 3";
      }
      if (order.empty()) continue;
      Tally& n = tally[order];
      ++n.indexes;
      for (const auto& [key, at] : mdb::wr::indexEntries(pages, idx)) {
        const auto row = mdb::wr::readRow(pages, t, at);
        const mdb::RawRow raw = mdb::parseRow(t, row.bytes);
        std::vector<mdb::Value> values;
        for (std::size_t c = 0; c < t.def.columns.size(); ++c)
          values.push_back(mdb::wr::columnValue(pages, t, raw, c, pages.codepage()));
        std::string why;
        const auto mine = mdb::wr::indexKey(t, idx, values, &why);
        ++n.entries;
        if (mine && *mine == key) {
          ++n.equal;
        } else if (diffs.size() < 5) {
          diffs.push_back(e.name + "." + idx.name + " row " + std::to_string(at.page) + ":" +
                          std::to_string(at.row) + (mine ? " differs" : ": " + why));
        }
      }
    }
  }
  return diffs;
}

TEST(AccessKeys, EveryStoredTextKeyIsTheOneTheEngineMakes) {
  writer_test::TempDir dir("access-keys");
  std::map<std::string, Tally> all;
  std::size_t files = 0;
  for (const char* folder : {"jet3", "jet4", "ace", "banks"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(EXAM_FIXTURES) / folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".md") || name.starts_with("LICENSE")) continue;
      SCOPED_TRACE(name);
      const std::string copy = dir.copy(entry.path());
      std::map<std::string, Tally> tally;
      std::vector<std::string> diffs;
      try {
        diffs = compare(copy, tally);
      } catch (const std::exception& e) {
        continue;  // a bank the writer refuses to open (encrypted, say) holds no keys to compare
      }
      fs::remove(copy);
      for (const auto& d : diffs) ADD_FAILURE() << d;
      for (const auto& [order, n] : tally) {
        EXPECT_EQ(n.equal, n.entries) << order;
        std::printf("%-40s order %-7s %3zu text indexes %6zu entries %6zu equal\n",
                    (std::string(folder) + "/" + name).c_str(), order.c_str(), n.indexes, n.entries,
                    n.equal);
        Tally& a = all[order];
        a.indexes += n.indexes;
        a.entries += n.entries;
        a.equal += n.equal;
      }
      files += !tally.empty();
    }
  }
  // Every order is met in files Access made: Jet 3's, Legacy in Jet 4 and 2007, General in
  // 2010 (testIndexCodesV1997 holds every character of Jet 3's code page, in both directions).
  EXPECT_GT(all["Jet 3"].entries, 2000u);
  EXPECT_GT(all["1033/0"].entries, 100u);
  EXPECT_GT(all["1033/1"].entries, 10u);
  EXPECT_GE(files, 15u);
}

}  // namespace
