#include "mdb/pager/pager.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "mdb/format/bytes.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// Pages read with one call: 128 KB of 4 KB pages.
constexpr std::size_t kRunPages = 32;
// Over a share, runs read at once: one wait on the server for up to 1 MB.
constexpr std::size_t kRunsTogether = 8;

// Reads every piece and returns the file's size, as sizeBytes() does. Over a share (direct
// I/O) the reads and the size are asked all at once, each from a thread of its own, so that
// together they cost one wait on the server instead of one each; elsewhere one after
// another. Throws Error as PageFile::readAt does for a read that fails.
std::uint64_t readTogether(const PageFile& file, std::span<PageFile::Piece> pieces) {
  file.watchLock();
  // A read stops short at the file's end, most likely: asking again there to make sure would
  // be one more request to a share's server. So each piece is read until it comes back
  // short, and read on afterwards only if the size says the file goes further. On a share
  // every piece is read from a thread of its own while this one asks the size; elsewhere
  // one after another, the size as sizeBytes() has it.
  std::vector<int> errors(pieces.size() + 1, 0);
  std::vector<std::thread> threads;
  off_t end = 0;
  for (PageFile::Piece& p : pieces) p.got = 0;
  if (file.directIo()) {
    threads.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      try {
        threads.emplace_back([&, i] { errors[i] = file.readInto(pieces[i], true); });
      } catch (const std::system_error&) {  // no thread to be had: read it here
        errors[i] = file.readInto(pieces[i], true);
      }
    }
    end = file.endNow();
    if (end < 0) errors.back() = errno;
    for (std::thread& t : threads) t.join();
  } else {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if ((errors[i] = file.readInto(pieces[i], true)) != 0) break;
  }
  for (int e : errors)
    if (e != 0) file.readFailed(e);
  const std::uint64_t size =
      file.directIo() ? file.sawSize(static_cast<std::uint64_t>(end)) : file.sizeBytes();
  for (PageFile::Piece& p : pieces)
    if (!p.whole() && p.offset + p.got < size)
      if (const int e = file.readInto(p, false); e != 0) file.readFailed(e);
  return size;
}

// Over a share: the file's first kWholeReadBytes (all of a small bank) and its size, asked at
// once, one wait on the server.
ByteVec readBeginning(const PageFile& file, std::uint64_t& size) {
  ByteVec bytes(kWholeReadBytes);
  PageFile::Piece piece{0, bytes};
  size = readTogether(file, {&piece, 1});
  bytes.resize(piece.got);
  return bytes;
}

// The whole pages of `bytes`, read from the file's beginning.
std::map<std::uint32_t, ByteVec> pagesOf(const ByteVec& bytes, std::size_t pageSize) {
  std::map<std::uint32_t, ByteVec> pages;
  for (std::size_t at = 0; at + pageSize <= bytes.size(); at += pageSize)
    pages.emplace_hint(pages.end(), static_cast<std::uint32_t>(at / pageSize),
                       ByteVec(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + pageSize)));
  return pages;
}

}  // namespace

std::uint64_t Pager::readOpening(std::span<std::uint8_t> head) {
  // Over a share the header comes with the beginning of the file, which the opening's
  // reading of the catalog is served from; elsewhere the size is asked once and the header
  // read.
  std::fill(head.begin(), head.end(), std::uint8_t{0});
  if (file_.directIo()) {
    std::uint64_t size = 0;
    opening_ = readBeginning(file_, size);
    std::copy_n(opening_.begin(), std::min(head.size(), opening_.size()), head.begin());
    return size;
  }
  const std::uint64_t size = file_.sizeBytes();
  if (size >= head.size()) file_.readAt(0, head);
  return size;
}

void Pager::setPageSize(std::size_t size) {
  file_.setPageSize(size);
  readAhead_ = pagesOf(opening_, size);  // read without the lock
  opening_ = {};
}

void Pager::remember(std::uint32_t page) const {
  if (pagesRead_.size() < kMostPagesReadAhead &&
      std::find(pagesRead_.begin(), pagesRead_.end(), page) == pagesRead_.end())
    pagesRead_.push_back(page);
}

void Pager::readPage(std::uint32_t number, std::span<std::uint8_t> out) const {
  if (writing_ == 0) {
    remember(number);
    if (auto it = readAhead_.find(number);
        it != readAhead_.end() && out.size() <= it->second.size()) {
      std::copy_n(it->second.begin(), out.size(), out.begin());
      return;
    }
    if (!hasPage(number)) throw Corrupt(tr_("a page number lies past the end of the file"));
  }
  // A write's pages are bounded by the size it took under the lock (wr::Pages::read).
  file_.readPage(number, out);
}

void Pager::writePage(std::uint32_t number, std::span<const std::uint8_t> page) {
  file_.writePage(number, page);
  readAhead_.erase(number);
}

void Pager::readRuns(std::span<PageFile::Piece> runs) const {
  const std::size_t P = pageSize();
  auto ahead = [&](const PageFile::Piece& run, std::size_t k) {
    auto it = readAhead_.find(static_cast<std::uint32_t>(run.offset / P + k));
    return it != readAhead_.end() && it->second.size() >= P ? &it->second : nullptr;
  };
  bool allAhead = !readAhead_.empty() && writing_ == 0;
  for (const auto& run : runs)
    for (std::size_t k = 0; allAhead && k < run.out.size() / P; ++k) allAhead = ahead(run, k);
  if (allAhead) {
    for (auto& run : runs)
      for (std::size_t k = 0; k < run.out.size() / P; ++k)
        std::copy_n(ahead(run, k)->begin(), P,
                    run.out.begin() + static_cast<std::ptrdiff_t>(k * P));
    return;
  }
  if (!file_.directIo() || runs.size() == 1) {
    for (const auto& run : runs) file_.readAt(run.offset, run.out);
    return;
  }
  readTogether(file_, runs);
  for (const auto& run : runs)  // short only past the file's end, which readAt says
    if (!run.whole()) file_.readAt(run.offset + run.got, run.out.subspan(run.got));
}

bool Pager::forEachPage(const std::vector<std::uint32_t>& pages, const PageVisit& f) const {
  const std::size_t P = pageSize();
  const std::size_t together = file_.directIo() ? kRunsTogether : 1;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(together * kRunPages * P);
  std::vector<PageFile::Piece> runs;
  for (std::size_t i = 0; i < pages.size();) {
    runs.clear();
    for (std::size_t used = 0; i < pages.size() && runs.size() < together;) {
      std::size_t n = 1;  // consecutive pages, the common case, in one read
      while (n < kRunPages && i + n < pages.size() && pages[i + n] == pages[i] + n) ++n;
      if (!hasPage(pages[i + n - 1]))
        throw Corrupt(tr_("a page number lies past the end of the file"));
      runs.push_back({std::uint64_t{pages[i]} * P, {buffer.get() + used, n * P}});
      used += n * P;
      i += n;
    }
    readRuns(runs);
    for (const PageFile::Piece& run : runs)
      for (std::size_t k = 0; k < run.out.size() / P; ++k)
        if (!f(static_cast<std::uint32_t>(run.offset / P + k), run.out.subspan(k * P, P)))
          return false;
  }
  return true;
}

Pager::PagesRead Pager::readPages(std::vector<std::uint32_t> numbers,
                                  std::span<PageFile::Piece> first) const {
  constexpr std::size_t kLongestRun = 32;  // 128 KB of Jet 4 pages in one request
  const std::size_t P = pageSize();
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<ByteVec> runs;
  runs.reserve(numbers.size());  // the pieces point into them
  std::vector<PageFile::Piece> pieces(first.begin(), first.end());
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t n = 1;
    while (i + n < numbers.size() && n < kLongestRun && numbers[i + n] == numbers[i] + n) ++n;
    runs.emplace_back(n * P);
    pieces.push_back({std::uint64_t{numbers[i]} * P, runs.back()});
    i += n;
  }
  PagesRead out;
  out.size = readTogether(file_, pieces);
  std::copy_n(pieces.begin(), first.size(), first.begin());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const PageFile::Piece& p = pieces[first.size() + r];
    const auto firstPage = static_cast<std::uint32_t>(p.offset / P);
    for (std::size_t k = 0; (k + 1) * P <= p.got; ++k) {
      const auto from = runs[r].begin() + static_cast<std::ptrdiff_t>(k * P);
      out.pages.emplace(firstPage + static_cast<std::uint32_t>(k),
                        ByteVec(from, from + static_cast<std::ptrdiff_t>(P)));
    }
  }
  return out;
}

void Pager::readAhead() {
  std::vector<std::uint32_t> wanted = std::exchange(pagesRead_, {});
  readAhead_.clear();
  // Only over a share, where each read waits on the server; a disk of this machine reads
  // them as fast one by one, and keeps the order of its calls.
  if (!file_.directIo()) return;
  if (file_.lastSize() <= kWholeReadBytes) {
    // Small as it was last seen: the whole of it, grown or not, in one request.
    std::uint64_t size = 0;
    readAhead_ = pagesOf(readBeginning(file_, size), pageSize());
  } else if (!wanted.empty()) {
    readAhead_ = readPages(std::move(wanted)).pages;
  }
}

void Pager::forgetReadAhead() {
  readAhead_.clear();
}

Pager::WriteStart Pager::startWrite(std::size_t headerBytes,
                                    const std::vector<std::uint32_t>& ahead) const {
  // Over a share the size, the header and the pages named are asked all at once; the size
  // is asked once: each asking is a request while other PCs wait.
  WriteStart start;
  start.header.resize(headerBytes);
  if (file_.directIo() && pageSize() != 0 && !ahead.empty()) {
    PageFile::Piece header{0, start.header};
    PagesRead got = readPages(ahead, {&header, 1});
    start.size = got.size;
    start.pages = std::move(got.pages);
    if (!header.whole()) start.header.clear();
    return start;
  }
  start.size = file_.sizeBytes();
  if (start.size < headerBytes)
    start.header.clear();
  else
    file_.readAt(0, start.header);
  return start;
}

std::vector<std::uint32_t> Pager::aheadFor(std::uint32_t table,
                                           std::vector<std::uint32_t> ahead) const {
  auto it = pagesWritesRead_.find(table);
  // A first write learns from the last reading instead: the table's definition and maps.
  const std::vector<std::uint32_t>& learned =
      it != pagesWritesRead_.end() ? it->second : pagesLastRead();
  ahead.insert(ahead.end(), learned.begin(), learned.end());
  return ahead;
}

void Pager::learn(std::uint32_t table, const std::vector<std::uint32_t>& read) {
  if (read.size() <= kMostPagesLearned)
    pagesWritesRead_[table] = read;
  else
    pagesWritesRead_.erase(table);
}

}  // namespace mdb
