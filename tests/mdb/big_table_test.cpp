// A table of many rows on pages found through a paged usage map, built by appending data
// pages to a copy of a fixture: rows come back in page order with their text intact, and
// the snapshot stays compact.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "mdb/api/snapshot_recordset.h"
#include "mdb/catalog/database_impl.h"
#include "mdb/database.h"
#include "mdb/format/bytes.h"
#include "mdb/recordset.h"

namespace {

using testing_mdb::fixture;

constexpr std::size_t kPage = 4096;
constexpr int kRows = 20000;

// Jet 4 text: compressed form for Latin-1, UCS-2 otherwise.
std::string jet4Text(const std::u16string& s) {
  bool narrow = true;
  for (char16_t c : s) narrow = narrow && c != 0 && c < 0x100;
  std::string out;
  if (narrow) {
    out = "\xFF\xFE";
    for (char16_t c : s) out.push_back(static_cast<char>(c));
  } else {
    for (char16_t c : s) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  }
  return out;
}

std::u16string widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// One row of `maxCols` columns of which the first five (variable) hold values.
std::string makeRow(int i, std::size_t maxCols) {
  std::vector<std::string> vals = {
      jet4Text(widen("question " + std::to_string(i) + " asks something of some length?")),
      jet4Text(widen("answer a" + std::to_string(i))), jet4Text(u"\u9009\u9879B"),
      jet4Text(widen("c")), jet4Text(widen("d"))};
  std::string row(2, '\0');
  mdb::putU16(reinterpret_cast<std::uint8_t*>(row.data()), static_cast<std::uint16_t>(maxCols));
  std::vector<std::uint16_t> offsets;
  for (auto& v : vals) {
    offsets.push_back(static_cast<std::uint16_t>(row.size()));
    row += v;
  }
  std::vector<std::uint16_t> tail = {static_cast<std::uint16_t>(row.size())};  // end of data
  tail.insert(tail.end(), offsets.rbegin(), offsets.rend());
  tail.push_back(static_cast<std::uint16_t>(vals.size()));
  for (std::uint16_t t : tail) {
    row.push_back(static_cast<char>(t & 0xFF));
    row.push_back(static_cast<char>(t >> 8));
  }
  std::string mask((maxCols + 7) / 8, '\0');
  mask[0] = 0x1F;
  return row + mask;
}

TEST(BigTable, ManyRowsThroughAPagedUsageMap) {
  auto bytes = testing_mdb::readAll(fixture("jet4/testV2000.mdb"));
  std::uint32_t tdef, mapPointer;
  std::size_t maxCols;
  {
    mdb::DatabaseImpl db(fixture("jet4/testV2000.mdb"));
    auto t = db.loadTable("Table2");
    tdef = t->def.definitionPage;
    mapPointer = t->usedPagesPointer;
    maxCols = t->maxColumns;
  }
  std::uint32_t first = static_cast<std::uint32_t>(bytes.size() / kPage);
  std::vector<std::vector<std::string>> pages(1);
  std::size_t used = 14;
  for (int i = 0; i < kRows; ++i) {
    std::string r = makeRow(i, maxCols);
    if (used + r.size() + 2 > kPage) {
      pages.emplace_back();
      used = 14;
    }
    pages.back().push_back(r);
    used += r.size() + 2;
  }
  // Data pages: type 1, owner, row count at 12, slots from 14, rows from the page end.
  for (const auto& rows : pages) {
    std::vector<std::uint8_t> pg(kPage);
    pg[0] = 1;
    pg[1] = 1;
    mdb::putU32(&pg[4], tdef);
    mdb::putU16(&pg[12], static_cast<std::uint16_t>(rows.size()));
    std::size_t pos = kPage;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      pos -= rows[i].size();
      std::memcpy(&pg[pos], rows[i].data(), rows[i].size());
      mdb::putU16(&pg[14 + 2 * i], static_cast<std::uint16_t>(pos));
    }
    bytes.insert(bytes.end(), pg.begin(), pg.end());
  }
  // One bitmap page (type 5, bits from byte 4) marks the new pages.
  std::uint32_t mapPage = first + static_cast<std::uint32_t>(pages.size());
  std::vector<std::uint8_t> map(kPage);
  map[0] = 5;
  map[1] = 1;
  for (std::uint32_t p = first; p < mapPage; ++p)
    map[4 + p / 8] |= static_cast<std::uint8_t>(1 << (p % 8));
  bytes.insert(bytes.end(), map.begin(), map.end());
  // The table's map row becomes a paged map: type 1, then the bitmap page numbers.
  std::uint32_t mapRowPage = mapPointer >> 8, mapRowSlot = mapPointer & 0xFF;
  auto* base = reinterpret_cast<std::uint8_t*>(bytes.data()) + mapRowPage * kPage;
  std::size_t start = mdb::ByteView(base, kPage).u16(14 + 2 * mapRowSlot) & 0x1FFF;
  std::size_t end =
      mapRowSlot == 0 ? kPage : mdb::ByteView(base, kPage).u16(14 + 2 * (mapRowSlot - 1)) & 0x1FFF;
  std::memset(base + start, 0, end - start);
  base[start] = 1;
  mdb::putU32(base + start + 1, mapPage);

  testing_mdb::TempFile copy("big.mdb");
  copy.write(bytes);
  auto db = mdb::Database::open(copy.path());
  auto rs = db->openQuery("select * from Table2");
  ASSERT_EQ(rs->size(), static_cast<std::size_t>(kRows));
  std::size_t text = 0;
  int i = 0;
  for (; !rs->eof(); rs->moveNext(), ++i) {
    ASSERT_EQ(rs->value(0).toText(),
              "question " + std::to_string(i) + " asks something of some length?");
    ASSERT_EQ(rs->value(2).toText(), "选项B");
    ASSERT_TRUE(rs->value(5).isNull());
    for (std::size_t c = 0; c < 5; ++c) text += rs->value(c).toText().size();
  }
  EXPECT_EQ(i, kRows);
  auto* snap = dynamic_cast<mdb::SnapshotRecordset*>(rs.get());
  ASSERT_NE(snap, nullptr);
  EXPECT_LT(snap->snapshot().memoryBytes(), 2 * text);
}

}  // namespace
