// The pager: what a reading and a write are given of a page, on a disk of this machine and
// on an SMB share (as Linux's client reports one), and the pages a write learns for the next.
#include "mdb/pager/pager.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;
constexpr std::uint32_t kPages = 8;

// Files report the SMB client's file system; direct I/O is taken as that client takes it,
// without the alignment a local disk demands.
class SmbVfs : public mdb::PosixVfs {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    if (std::strcmp(path, "/proc/fs/cifs/Stats") == 0) return errno = ENOENT, -1;
    return PosixVfs::open(path, flags & ~O_DIRECT, mode);
  }
  int fstatfs(int fd, struct statfs* out) override {
    const int rc = PosixVfs::fstatfs(fd, out);
    if (rc == 0) out->f_type = 0xFE534D42;
    return rc;
  }
};

// A file of kPages pages, each filled with its own number.
class PagerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("pager-" + std::to_string(::getpid()) + ".bin");
    std::ofstream out(path_, std::ios::binary);
    for (std::uint32_t n = 0; n < kPages; ++n) out << std::string(kPage, static_cast<char>(n));
    if (GetParam()) before_ = mdb::installVfs(&smb_);
  }
  void TearDown() override {
    if (GetParam()) mdb::installVfs(before_);
    fs::remove(path_);
  }
  // Page `n` of the file filled with `byte`, written past the pager.
  void overwrite(std::uint32_t n, char byte) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(n * kPage));
    f << std::string(kPage, byte);
  }
  static std::uint8_t first(const mdb::Pager& pager, std::uint32_t n) {
    std::vector<std::uint8_t> page(kPage);
    pager.readPage(n, page);
    return page[0];
  }

  fs::path path_;
  SmbVfs smb_;
  mdb::Vfs* before_ = nullptr;
};

// Over a share the opening's beginning serves the reading that follows; a write is never
// given it (txn/transaction.h, invariant 4), nor does its reading count for the next
// read-ahead, and a page written is read as written. On a local disk nothing is read ahead.
TEST_P(PagerTest, AWriteReadsTheFileNeverWhatAReadingReadAhead) {
  mdb::PageFile file(path_.string());
  EXPECT_EQ(file.directIo(), GetParam());
  mdb::Pager pager(file);
  std::vector<std::uint8_t> head(16);
  EXPECT_EQ(pager.readOpening(head), kPages * kPage);
  EXPECT_EQ(head[0], 0);
  pager.setPageSize(kPage);
  overwrite(3, 'x');
  EXPECT_EQ(first(pager, 3), GetParam() ? 3 : 'x');
  {
    const mdb::Pager::Writing writing(pager);
    EXPECT_EQ(first(pager, 3), 'x');
    EXPECT_EQ(first(pager, 5), 5);
  }
  EXPECT_EQ(pager.pagesLastRead(), std::vector<std::uint32_t>{3});
  pager.writePage(4, mdb::ByteVec(kPage, 'y'));  // a page written is not served as read ahead
  EXPECT_EQ(first(pager, 4), 'y');
  pager.forgetReadAhead();
  EXPECT_EQ(first(pager, 3), 'x');
  EXPECT_THROW(first(pager, kPages), mdb::Corrupt);
}

// Runs and scattered pages come back whole and in place, however they are asked together.
TEST_P(PagerTest, RunsAndPagesComeBackInPlace) {
  mdb::PageFile file(path_.string());
  mdb::Pager pager(file);
  pager.setPageSize(kPage);
  const std::vector<std::uint32_t> wanted{1, 2, 3, 5, 7};
  std::vector<std::uint32_t> seen;
  EXPECT_TRUE(pager.forEachPage(wanted, [&](std::uint32_t n, std::span<const std::uint8_t> page) {
    EXPECT_EQ(page.size(), kPage);
    EXPECT_EQ(page.front(), n);
    EXPECT_EQ(page.back(), n);
    seen.push_back(n);
    return true;
  }));
  EXPECT_EQ(seen, wanted);
  std::vector<std::uint8_t> head(16);
  mdb::PageFile::Piece header{0, head};
  const mdb::Pager::PagesRead got = pager.readPages({7, 2, 3, 2, 9}, {&header, 1});
  EXPECT_EQ(got.size, kPages * kPage);
  EXPECT_TRUE(header.whole());
  ASSERT_EQ(got.pages.size(), 3u);  // 9 lies past the end
  for (const auto& [n, bytes] : got.pages) EXPECT_EQ(bytes, mdb::ByteVec(kPage, n));
}

INSTANTIATE_TEST_SUITE_P(LocalAndSmb, PagerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Smb" : "Local"; });

// A write learns the pages it read for the next write of its table, a handful at most;
// before any, the last reading's pages stand in.
TEST(Pager, AWriteLearnsAHandfulOfPagesPerTable) {
  const fs::path path = fs::temp_directory_path() / ("pager-learn-" + std::to_string(::getpid()));
  { std::ofstream(path, std::ios::binary) << std::string(4 * kPage, '\0'); }
  mdb::PageFile file(path.string());
  mdb::Pager pager(file);
  pager.setPageSize(kPage);
  std::vector<std::uint8_t> page(kPage);
  pager.readPage(2, page);
  using Pages = std::vector<std::uint32_t>;
  EXPECT_EQ(pager.aheadFor(7, {1}), (Pages{1, 2}));
  pager.learn(7, {4, 5});
  EXPECT_EQ(pager.aheadFor(7, {1}), (Pages{1, 4, 5}));
  EXPECT_EQ(pager.aheadFor(8, {}), (Pages{2}));
  Pages many(mdb::kMostPagesLearned + 1);
  pager.learn(7, many);
  EXPECT_EQ(pager.aheadFor(7, {}), (Pages{2}));
  fs::remove(path);
}

}  // namespace
