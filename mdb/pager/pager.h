#pragma once
// The one place that knows how a bank's pages come from its file: by number, or in runs.
// Above it, reading, writing and the check ask for pages and never whether the file lies on
// a share. Over a share (direct I/O), where every request waits on the server, the pager
// asks together what it can: the opening's beginning of the file, the read-ahead of each
// reading under the lock, the runs of a table's pages, and the header and pages a write is
// known to read; on a disk of this machine it reads one call after another, as asked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "mdb/file/page_file.h"
#include "mdb/format/bytes.h"

namespace mdb {

// The most pages a reading remembers to read ahead the next time.
inline constexpr std::size_t kMostPagesReadAhead = 16;
// Over a share, a bank of at most this size is read whole in one request, by the opening and
// by each reading under the lock, rather than page by page, each page found from the one
// before and each a wait on the server (a 1,000-question bank is about 230 KB). A larger
// bank has this much of its beginning read by the opening, where its catalog lies.
inline constexpr std::size_t kWholeReadBytes = std::size_t{1} << 20;
// A post reads a handful of pages; a write that read many (a search of the table) is not
// one to repeat.
inline constexpr std::size_t kMostPagesLearned = 16;

class Pager {
 public:
  // Over `file`, which outlives the pager.
  explicit Pager(PageFile& file) : file_(file) {}
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  PageFile& file() const { return file_; }
  std::size_t pageSize() const { return file_.pageSize(); }
  // Whole pages in the file now; other programs may have grown it since.
  std::uint32_t pageCount() const { return file_.pageCount(); }
  bool hasPage(std::uint32_t number) const { return file_.hasPage(number); }

  // The opening: the file's size, and its first `head.size()` bytes into `head` (whole up to
  // the file's end). Over a share the beginning of the file comes with them in the same
  // request, and is kept as read ahead once setPageSize() names its pages, for the opening's
  // reading of the catalog (until forgetReadAhead()).
  std::uint64_t readOpening(std::span<std::uint8_t> head);
  // REQUIRES: once, after readOpening() or before any page is asked for.
  void setPageSize(std::size_t size);

  // Page `number` whole into `out`: for a reading, from what was read ahead when it holds
  // it, else from the file; within a write (a Writing lives), always from the file, and not
  // remembered for read-ahead. Throws Corrupt when it lies beyond the end of the file (a
  // write bounds its pages itself, by the size it took under its lock).
  void readPage(std::uint32_t number, std::span<std::uint8_t> out) const;
  // Writes page `number` whole (PageFile::writePage), and forgets any copy of it read
  // ahead, so that no reading is served the page as it was.
  void writePage(std::uint32_t number, std::span<const std::uint8_t> page);
  // Runs of pages (each piece's offset a page's, its size whole pages): from what was read
  // ahead when it holds them all, else over a share all at once, one wait on the server for
  // them all. Throws Error when one lies beyond the end of the file.
  void readRuns(std::span<PageFile::Piece> runs) const;
  // Reads `pages` (ascending, as a usage map gives them) in runs of consecutive pages, up to
  // 32 (128 KB, which the processor's cache holds while they are used) with one call, over a
  // share up to 8 runs at once, and hands each page to `f(number, page)`; `page` is valid
  // only during the call. Stops and returns false as soon as `f` does. Throws Corrupt when a
  // page lies past the end of the file.
  using PageVisit = std::function<bool(std::uint32_t number, std::span<const std::uint8_t> page)>;
  bool forEachPage(const std::vector<std::uint32_t>& pages, const PageVisit& f) const;
  // Whole pages `numbers` (any order, repeats allowed), each run of consecutive numbers in
  // one piece, over a share all asked at once with the file's size, after the pieces `first`
  // (a header), whose `got` is set. Pages not wholly in the file are left out.
  struct PagesRead {
    std::uint64_t size = 0;  // of the file
    std::map<std::uint32_t, ByteVec> pages;
  };
  PagesRead readPages(std::vector<std::uint32_t> numbers,
                      std::span<PageFile::Piece> first = {}) const;

  // Under a lock just taken, over a share: asks the file's size and either the whole of a
  // small bank or the pages the last reading asked for one by one, all at once (one wait on
  // the server instead of one each), and serves readPage and readRuns from them until
  // forgetReadAhead(), which the holder of the lock calls before letting it go.
  void readAhead();
  void forgetReadAhead();
  // The pages the last reading asked for one by one (a catalog, a table's definition and
  // maps), whether the file or what was read ahead served them.
  const std::vector<std::uint32_t>& pagesLastRead() const { return pagesRead_; }

  // While one lives, pages are read for a write: never from what a reading read ahead
  // (txn/transaction.h, invariant 4), and not remembered for the next reading.
  class Writing {
   public:
    explicit Writing(const Pager& pager) : pager_(pager) { ++pager_.writing_; }
    ~Writing() { --pager_.writing_; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    const Pager& pager_;
  };
  // The start of a write, under its lock: the file's size and its first `header.size()`
  // bytes (`header` emptied when the file is shorter), and over a share, where the page size
  // is known and `ahead` names any, those pages too, all in one request; elsewhere the size
  // and the header, one call after another, and no pages.
  struct WriteStart {
    std::uint64_t size = 0;
    ByteVec header;
    std::map<std::uint32_t, ByteVec> pages;
  };
  WriteStart startWrite(std::size_t headerBytes, const std::vector<std::uint32_t>& ahead) const;
  // `ahead` with the pages the last write of `table` (by definition page) read, or, before
  // any, those the last reading asked for (the table's definition and maps).
  std::vector<std::uint32_t> aheadFor(std::uint32_t table, std::vector<std::uint32_t> ahead) const;
  // After a write of `table` committed: the pages it read, for the next write of it to ask
  // with its header; forgotten when they were more than kMostPagesLearned.
  void learn(std::uint32_t table, const std::vector<std::uint32_t>& read);

 private:
  void remember(std::uint32_t page) const;  // in pagesRead_, once, up to kMostPagesReadAhead

  PageFile& file_;
  mutable int writing_ = 0;  // Writing scopes alive
  // Pages asked for one by one since the last readAhead() (a catalog, a table's definition
  // and maps: a handful), and the bytes read ahead under the lock held now.
  mutable std::vector<std::uint32_t> pagesRead_;
  // Also, from the opening until the first forgetReadAhead(), the file's beginning over a
  // share.
  std::map<std::uint32_t, ByteVec> readAhead_;
  ByteVec opening_;  // the beginning read by readOpening(), until setPageSize()
  // The pages the last write through this pager read, per table changed (by definition
  // page).
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> pagesWritesRead_;
};

}  // namespace mdb
