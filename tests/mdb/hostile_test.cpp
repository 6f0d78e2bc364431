// Damaged files: every failure is an mdb::Error, never a crash or a hang. Run under the
// sanitizer build to catch reads outside the page.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "mdb/catalog/database_impl.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/format/bytes.h"
#include "mdb/recordset.h"

namespace {

using testing_mdb::fixture;

// Opens the file and reads every value of every table; true if all went without error.
bool readEverything(const std::string& path) {
  try {
    auto db = mdb::Database::open(path);
    for (const auto& name : db->tableNames()) {
      auto rs = db->openQuery("select * from [" + name + "]");
      for (; !rs->eof(); rs->moveNext())
        for (std::size_t c = 0; c < rs->columns().size(); ++c) (void)rs->value(c).toText();
    }
    return true;
  } catch (const mdb::Error&) {
    return false;
  }
}

class Damaged : public ::testing::TestWithParam<const char*> {};

TEST_P(Damaged, TruncatedCopiesFailPlainly) {
  auto bytes = testing_mdb::readAll(fixture(GetParam()));
  std::size_t page = std::string(GetParam()).find("jet3") == 0 ? 2048 : 4096;
  testing_mdb::TempFile copy("cut.mdb");
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, page, 2 * page, 3 * page,
                           bytes.size() / 2, bytes.size() - page, bytes.size() - 1}) {
    copy.write(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
    (void)readEverything(copy.path());
  }
  copy.write(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(3 * page)));
  try {
    auto db = mdb::Database::open(copy.path());
    for (const auto& name : db->tableNames()) db->openTable(name);
    FAIL() << "a file cut after its catalog read without error";
  } catch (const mdb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
  }
}

TEST_P(Damaged, GarbagePagesAndFlippedBytesFailPlainly) {
  const auto original = testing_mdb::readAll(fixture(GetParam()));
  std::size_t page = std::string(GetParam()).find("jet3") == 0 ? 2048 : 4096;
  std::size_t pages = original.size() / page;
  testing_mdb::TempFile copy("bad.mdb");
  std::mt19937 rng(12345);
  // Each page in turn filled with noise, then with a byte pattern that makes every
  // count and offset large.
  for (std::size_t p = 1; p < pages; ++p) {
    for (int fill = 0; fill < 2; ++fill) {
      auto bytes = original;
      for (std::size_t i = 0; i < page; ++i)
        bytes[p * page + i] = fill == 0 ? static_cast<char>(rng()) : static_cast<char>(0xFF);
      if (fill == 1) bytes[p * page] = static_cast<char>(original[p * page]);  // keep the type
      copy.write(bytes);
      (void)readEverything(copy.path());
    }
  }
  // Scattered single-byte changes in structures the reader trusts least.
  for (int round = 0; round < 120; ++round) {
    auto bytes = original;
    for (int k = 0; k < 8; ++k) {
      std::size_t at = page + rng() % (original.size() - page);
      bytes[at] = static_cast<char>(rng());
    }
    copy.write(bytes);
    (void)readEverything(copy.path());
  }
  SUCCEED();
}

// Structures that point back at themselves end in an error, not a loop.
TEST(Damaged, SelfReferencesAreCaught) {
  const auto original = testing_mdb::readAll(fixture("jet4/testV2000.mdb"));
  std::uint32_t tdef, dataPage;
  {
    mdb::DatabaseImpl db(fixture("jet4/testV2000.mdb"));
    auto t = db.loadTable("Table1");
    tdef = t->def.definitionPage;
    dataPage = db.tablePages(*t).at(0);
  }
  auto at = [](std::vector<char>& b, std::size_t offset) {
    return reinterpret_cast<std::uint8_t*>(b.data()) + offset;
  };
  testing_mdb::TempFile copy("loop.mdb");
  auto expectDamaged = [&](const std::vector<char>& bytes, const char* what) {
    copy.write(bytes);
    try {
      mdb::Database::open(copy.path())->openTable("Table1");
      ADD_FAILURE() << what << ": read without error";
    } catch (const mdb::Error& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
    }
  };
  {  // The definition continues on its own page.
    auto bytes = original;
    mdb::putU32(at(bytes, tdef * 4096 + 4), tdef);
    expectDamaged(bytes, "definition loop");
  }
  {  // Row 0 says it moved, to itself.
    auto bytes = original;
    std::uint8_t* slot = at(bytes, dataPage * 4096 + 14);
    std::uint16_t start = static_cast<std::uint16_t>((slot[0] | (slot[1] << 8)) & 0x1FFF);
    mdb::putU16(slot, static_cast<std::uint16_t>(start | 0x4000));
    mdb::putU32(at(bytes, dataPage * 4096 + start), dataPage << 8);
    expectDamaged(bytes, "moved-row loop");
  }
  {  // A row count that would put the slot table past the page.
    auto bytes = original;
    mdb::putU16(at(bytes, dataPage * 4096 + 12), 0xFFFF);
    expectDamaged(bytes, "row count");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged,
                         ::testing::Values("jet3/testV1997.mdb", "jet4/delColTestV2000.mdb",
                                           "jet4/test2V2000.mdb", "jet3/overflowTestV1997.mdb"));

}  // namespace
