// Writes into copies of every fixture table through the snapshot recordset (updates that
// grow, shrink, clear and restore text, then appends) and reads the result back three
// ways: a fresh snapshot, the independent reader mdb-export, and the consistency check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "mdb/check/check.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"
#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"
#include "tests/writer/temp_dir.h"

namespace {

using examdb_test::fixture;
using examdb_test::run;

struct TableCase {
  std::string file;
  std::string table;
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file << " " << c.table; }
};

std::vector<TableCase> allTables() {
  std::vector<TableCase> out;
  for (const char* dir : {"jet3", "jet4"})
    for (const auto& file : examdb_test::fixtureFiles(dir)) {
      mdb::startRuntime();
      // A fixture that cannot be read still makes one case, which fails naming the file.
      std::vector<std::string> tables;
      try {
        tables = mdb::Database::open(examdb_test::fixturePath(file).string())->tableNames();
      } catch (const std::exception&) {
      }
      if (tables.empty()) out.push_back({file, ""});
      for (const auto& t : tables) out.push_back({file, t});
    }
  return out;
}

class TempCopy {
 public:
  explicit TempCopy(const std::filesystem::path& from) : path_(dir_.copy(from)) {}
  std::string path() const { return path_; }

 private:
  writer_test::TempDir dir_{"writer-test-"};
  std::string path_;
};

std::vector<std::string> problems(const std::string& path) {
  mdb::PageFile f(path);
  return mdb::check::checkFile(f);
}

bool isText(const mdb::Column& c) {
  return (c.kind == mdb::Kind::Text || c.kind == mdb::Kind::Memo) && c.updatable;
}

// One row of text columns in a comparable form: "null" or the text in quotes.
using TextRow = std::vector<std::string>;
std::string shown(const mdb::Value& v) {
  // Appended rather than "'" + ...: GCC 12 at -O3 takes that insert for an overlap.
  return v.isNull() ? "null" : std::string("'").append(v.toText()).append("'");
}

class RoundTrip : public testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(mdb::startRuntime()); }
};

TEST_P(RoundTrip, UpdatesAndAppendsReadBackEverywhere) {
  const auto& c = GetParam();
  TempCopy copy(fixture(c.file));
  const auto before = problems(copy.path());

  std::vector<std::size_t> textCols;
  std::vector<std::vector<mdb::Value>> model;
  std::vector<std::string> names;
  {
    auto db = mdb::Database::open(copy.path());
    auto rs = db->openTable(c.table);
    for (std::size_t i = 0; i < rs->columns().size(); ++i) {
      names.push_back(rs->columns()[i].name);
      if (isText(rs->columns()[i]) && textCols.size() < 2) textCols.push_back(i);
    }
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
      std::vector<mdb::Value> row;
      for (std::size_t i = 0; i < rs->columns().size(); ++i) row.push_back(rs->value(i));
      model.push_back(std::move(row));
    }
    if (textCols.empty()) GTEST_SKIP() << "no updatable text column";
    int written = 0, appended = 0;

    // Updates: grow to the declared length, shrink, clear, restore — in turns per row.
    for (std::size_t r = 0; r < std::min<std::size_t>(model.size(), 8); ++r) {
      for (std::size_t step = 0; step < 4; ++step) {
        for (std::size_t col : textCols) {
          const auto& def = rs->columns()[col];
          std::size_t len = def.kind == mdb::Kind::Memo ? 3000 : def.length;
          mdb::Value v;
          switch ((r + step) % 4) {
            case 0:
              v = mdb::Value(std::string(len, static_cast<char>('a' + r % 26)));
              break;
            case 1:
              v = mdb::Value(std::string("s"));
              break;
            case 2:
              v = mdb::Value();
              break;
            case 3:
              v = model[r][col];
              break;
          }
          rs->moveTo(static_cast<mdb::Bookmark>(r));
          try {
            rs->update({{col, v}});
            model[r][col] = v;
            ++written;
          } catch (const mdb::Error& e) {
            // Only a key the engine cannot encode, a null or a duplicate key may refuse;
            // then nothing changed (the model keeps the old value).
            std::string w = e.what();
            EXPECT_TRUE(w.find("cannot be written") != std::string::npos ||
                        w.find("Null") != std::string::npos ||
                        w.find("duplicate") != std::string::npos)
                << w;
          }
        }
      }
    }
    // Appends: text columns filled, other columns left to their defaults.
    for (int k = 0; k < 3; ++k) {
      std::vector<mdb::Assignment> a;
      for (std::size_t col : textCols) a.push_back({col, mdb::Value("new " + std::to_string(k))});
      // Whole-number columns get values no fixture row holds, so unique keys stay unique.
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& def = rs->columns()[i];
        if (!def.updatable) continue;
        if (def.kind == mdb::Kind::Long) a.push_back({i, mdb::Value(900000 + k)});
        if (def.kind == mdb::Kind::Integer) a.push_back({i, mdb::Value(30000 + k)});
        if (def.kind == mdb::Kind::Byte) a.push_back({i, mdb::Value(250 + k)});
      }
      try {
        rs->append(a);
        std::vector<mdb::Value> row;
        for (std::size_t i = 0; i < rs->columns().size(); ++i) row.push_back(rs->value(i));
        model.push_back(std::move(row));
        ++appended;
      } catch (const mdb::Error& e) {
        std::string w = e.what();
        EXPECT_TRUE(w.find("cannot be written") != std::string::npos ||
                    w.find("Null") != std::string::npos || w.find("duplicate") != std::string::npos)
            << w;
      }
    }
    RecordProperty("updates", written);
    RecordProperty("appends", appended);
  }

  // A fresh snapshot holds exactly the model's rows, every column (page order, so sorted).
  auto whole = [](const std::vector<mdb::Value>& row) {
    TextRow t;
    for (const auto& v : row) t.push_back(shown(v));
    return t;
  };
  auto project = [&](const std::vector<mdb::Value>& row) {
    TextRow t;
    for (std::size_t col : textCols) t.push_back(shown(row[col]));
    return t;
  };
  std::vector<TextRow> want, wantWhole, gotWhole;
  for (const auto& r : model) {
    want.push_back(project(r));
    wantWhole.push_back(whole(r));
  }
  {
    auto db = mdb::Database::open(copy.path());
    auto rs = db->openTable(c.table);
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
      std::vector<mdb::Value> row;
      for (std::size_t i = 0; i < rs->columns().size(); ++i) row.push_back(rs->value(i));
      gotWhole.push_back(whole(row));
    }
  }
  std::sort(want.begin(), want.end());
  std::sort(wantWhole.begin(), wantWhole.end());
  std::sort(gotWhole.begin(), gotWhole.end());
  EXPECT_EQ(gotWhole, wantWhole);

  // mdb-export agrees on the text columns.
  if (examdb_test::onPath("mdb-export")) {
    auto res = run({"mdb-export", copy.path(), c.table});
    ASSERT_EQ(res.exitCode, 0) << res.err;
    auto rows = examdb_test::parseCsv(res.out);
    ASSERT_FALSE(rows.empty());
    std::vector<std::size_t> at;
    for (std::size_t col : textCols) {
      std::size_t found = rows[0].size();
      for (std::size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i].text == names[col]) found = i;
      ASSERT_LT(found, rows[0].size()) << names[col];
      at.push_back(found);
    }
    std::vector<TextRow> oracle;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      TextRow t;
      for (auto i : at) t.push_back(rows[r][i].isNull() ? "null" : "'" + rows[r][i].text + "'");
      oracle.push_back(t);
    }
    std::sort(oracle.begin(), oracle.end());
    if (c.file.starts_with("jet4") || std::all_of(want.begin(), want.end(), [](const TextRow& t) {
          return std::all_of(t.begin(), t.end(), [](const std::string& s) {
            return std::all_of(s.begin(), s.end(), [](char ch) { return ch > 0; });
          });
        })) {
      EXPECT_EQ(oracle, want);
    }
  }

  // The consistency check finds nothing the untouched copy did not already have.
  auto after = problems(copy.path());
  std::set<std::string> old(before.begin(), before.end());
  for (const auto& p : after) {
    EXPECT_TRUE(old.count(p)) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, testing::ValuesIn(allTables()),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           std::string n =
                               examdb_test::fixtureStem(info.param.file) + "_" + info.param.table;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
