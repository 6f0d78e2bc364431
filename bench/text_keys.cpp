// Text index keys for 100,000 Chinese questions against the same questions in English.
// Goal: the Chinese take less than twice the time of the English, in the key encoder alone
// and in a bank written with an index over every text column; the sort tables stay under
// 2 MB. Prints the figures for bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/sort_order.h"

namespace {

using Clock = std::chrono::steady_clock;
using TextOrder = mdb::TextSortOrder;

struct Row {
  std::string question, a, b, c, d;
};

// Question i in Chinese, or in English, its options after it.
std::vector<Row> rows(bool chinese) {
  static const char* kSubjects[] = {"数学", "语文", "英语", "物理", "化学", "历史", "地理"};
  static const char* kEnglish[] = {"maths",     "Chinese", "English",  "physics",
                                   "chemistry", "history", "geography"};
  std::vector<Row> out;
  for (int i = 1; i <= 100000; ++i) {
    const std::string n = std::to_string(i), s = chinese ? kSubjects[i % 7] : kEnglish[i % 7];
    if (chinese)
      out.push_back({"第" + n + "题（" + s + "）：下列哪一项是正确的？", "选项甲" + n, "选项乙" + n,
                     "选项丙" + n, "选项丁" + n});
    else
      out.push_back({"Question " + n + " (" + s + "): which of the following is right?",
                     "Option A " + n, "Option B " + n, "Option C " + n, "Option D " + n});
  }
  return out;
}

// Characters (code points) of every text of the rows.
std::size_t characters(const std::vector<Row>& rs) {
  std::size_t n = 0;
  for (const Row& r : rs)
    for (const std::string* t : {&r.question, &r.a, &r.b, &r.c, &r.d})
      for (unsigned char ch : *t) n += (ch & 0xC0) != 0x80;
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds to key every text of every row, median of 7 rounds.
double keyRows(const std::vector<Row>& rs, TextOrder order) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int round = 0; round < 7; ++round) {
    const auto t0 = Clock::now();
    for (const Row& r : rs)
      for (const std::string* t : {&r.question, &r.a, &r.b, &r.c, &r.d}) {
        bytes += mdb::textIndexKey(*t, order)->size();
      }
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  if (bytes == 0) std::puts("no keys");
  return median(times);
}

// Seconds to write the rows into a new Jet 4 bank whose table indexes every text column
// (the question alone, and the four options together, unique), median of 3.
double writeBank(const std::vector<Row>& rs) {
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    const std::string path = "/tmp/text_keys_bench.mdb";
    std::filesystem::remove(path);
    mdb::NewTable t{"123",
                    {{"ID", mdb::Kind::Long, 4, true},
                     {"question", mdb::Kind::Text},
                     {"a", mdb::Kind::Text},
                     {"b", mdb::Kind::Text},
                     {"c", mdb::Kind::Text},
                     {"d", mdb::Kind::Text}},
                    0,
                    {{"question", {{1, true}}},
                     {"abcd", {{2, true}, {3, true}, {4, true}, {5, true}}, false, true}}};
    const auto t0 = Clock::now();
    mdb::Database::create(path, {t}, [&](mdb::DatabaseWrite& w) {
      auto& table = w.table("123");
      for (const Row& r : rs)
        table.append({{1, mdb::Value(r.question)},
                      {2, mdb::Value(r.a)},
                      {3, mdb::Value(r.b)},
                      {4, mdb::Value(r.c)},
                      {5, mdb::Value(r.d)}});
    });
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::filesystem::remove(path);
  }
  return median(times);
}

}  // namespace

int main() {
  const auto chinese = rows(true), english = rows(false);
  for (TextOrder order : {TextOrder::GeneralLegacy, TextOrder::General}) {
    const std::size_t before = mdb::sortTableBytes();
    const auto t0 = Clock::now();
    mdb::textIndexKey("a", order);
    const double unpack = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%s: tables unpacked in %.1f ms, %.0f KB\n",
                order == TextOrder::General ? "General" : "General Legacy", unpack * 1e3,
                static_cast<double>(mdb::sortTableBytes() - before) / 1024);
    const double zh = keyRows(chinese, order), en = keyRows(english, order);
    const double zc = zh / static_cast<double>(characters(chinese)) * 1e9,
                 ec = en / static_cast<double>(characters(english)) * 1e9;
    std::printf(
        "  keys of 100,000 rows (5 texts each): Chinese %.1f ms, English %.1f ms, "
        "ratio %.2f; per character %.1f ns and %.1f ns, ratio %.2f\n",
        zh * 1e3, en * 1e3, zh / en, zc, ec, zc / ec);
  }
  const double zh = writeBank(chinese), en = writeBank(english);
  std::printf(
      "bank of 100,000 rows, two text indexes (General Legacy): Chinese %.2f s, English "
      "%.2f s, ratio %.2f\n",
      zh, en, zh / en);
  return 0;
}
