// Damaged files: every failure is an mdb::Error, never a crash or a hang. Run under the
// sanitizer build to catch reads outside the page.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "mdb/database.h"
#include "mdb/error.h"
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

INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged,
                         ::testing::Values("jet3/testV1997.mdb", "jet4/delColTestV2000.mdb",
                                           "jet4/test2V2000.mdb", "jet3/overflowTestV1997.mdb"));

}  // namespace
