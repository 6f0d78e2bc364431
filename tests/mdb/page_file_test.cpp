/*
 * Checks two failures of a page file, a path that does not exist and a page the file does not
 * wholly hold. Both must raise mdb::Error.
 */
#include "mdb/file/page_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mdb/error.h"

namespace {

TEST(PageFile, MissingFileNamesTheFullPath) {
  try {
    mdb::PageFile f("no-such-dir/chose.mdb");
    FAIL() << "opened a missing file";
  } catch (const mdb::Error& e) {
    std::string expected = "Could not find file '" +
                           (std::filesystem::current_path() / "no-such-dir/chose.mdb").string() +
                           "'.";
    EXPECT_EQ(e.what(), expected);
  }
}

TEST(PageFile, ReadPastEndIsAnErrorNotAShortPage) {
  auto path = std::filesystem::temp_directory_path() / "pagefile-short.bin";
  { std::ofstream(path, std::ios::binary) << std::string(3000, 'x'); }
  mdb::PageFile f(path.string());
  f.setPageSize(2048);
  // 3000 bytes at 2048 a page make one whole page; the 952 left over are not counted.
  EXPECT_EQ(f.pageCount(), 1u);
  EXPECT_NO_THROW(f.readPage(0));
  EXPECT_THROW(f.readPage(1), mdb::Error);
  std::filesystem::remove(path);
}

}  // namespace
