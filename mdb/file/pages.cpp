// The page cache of one write, its commit through a journal, and recovery from that
// journal after a write was cut off.

#include "mdb/writer_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "mdb/codec.h"
#include "mdb/error.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/format/table_def.h"
#include "mdb/format/usage_map.h"
#include "mdb/header.h"
#include "mdb/index_key.h"
#include "mdb/write/jet_refusal.h"
#include "mdb/write/page_edit.h"

namespace mdb::wr {

// ---- Pages ----

HeaderInfo readHeader(PageFile& file) {
  std::vector<std::uint8_t> h(kHeaderBytes);
  if (file.sizeBytes() < h.size()) throw Error("The file is not an Access database.");
  file.readAt(0, h);
  mdb::HeaderInfo header;
  switch (mdb::readHeader(h, header)) {
    case HeaderVerdict::Ok:
      break;
    case HeaderVerdict::NotAccess:
      throw Error("The file is not an Access database, or it is of a newer format than Jet 4.");
    case HeaderVerdict::NewerFormat:
      throw Error("The database is of a newer format than this program can write.");
  }
  if (header.encrypted) throw Error("The database is encrypted; this program cannot write it.");
  return {header.format, header.codePage};
}

Pages::Pages(PageFile& file) : file_(file) {
  HeaderInfo h = readHeader(file);
  format_ = h.format;
  codePage_ = h.codePage;
  pageSize_ = format_ == Format::Jet4 ? 4096 : 2048;
  if (file.pageSize() == 0) file.setPageSize(pageSize_);
  if (file.pageSize() != pageSize_) throw Error("Internal error: page size mismatch.");
  pageCount_ = file.pageCount();
  firstNew_ = pageCount_;
  sizeBefore_ = file.sizeBytes();
}

IndexPage& Pages::index(std::uint32_t n) {
  auto it = index_.find(n);
  if (it != index_.end()) return it->second;
  IndexPage ip = parseIndex(geo(*this), read(n));
  return index_.emplace(n, std::move(ip)).first->second;
}

void Pages::setIndex(std::uint32_t n, IndexPage page) {
  index_[n] = std::move(page);
  indexChanged(n);
}

void Pages::indexChanged(std::uint32_t n) {
  if (!cache_.count(n)) read(n);
  auto& rank = dirty_[n];
  rank = std::max(rank, static_cast<int>(kIndex));
  if (n < firstNew_ && !originals_.count(n)) originals_.emplace(n, cache_.at(n));
  indexDirty_.insert(n);  // the bytes are packed when next needed
}

void Pages::packIndex(std::uint32_t n) {
  indexDirty_.erase(n);
  const IndexPage& ip = index_.at(n);
  storeIndex(geo(*this), ip, ip.owner, cache_.at(n));
}

const ByteVec& Pages::read(std::uint32_t n) {
  if (indexDirty_.count(n)) packIndex(n);
  auto it = cache_.find(n);
  if (it != cache_.end()) return it->second;
  if (n >= pageCount_) damaged("a page number lies beyond the end of the file");
  ByteVec page(pageSize_);
  file_.readPage(n, page);
  return cache_.emplace(n, std::move(page)).first->second;
}

ByteVec& Pages::edit(std::uint32_t n, Rank rank) {
  const ByteVec& current = read(n);
  if (n < firstNew_ && !originals_.count(n)) originals_.emplace(n, current);
  auto& r = dirty_[n];
  r = std::max(r, static_cast<int>(rank));
  return cache_[n];
}

std::uint32_t Pages::allocate() {
  std::uint32_t n = pageCount_++;
  cache_[n] = ByteVec(pageSize_, 0);
  dirty_[n] = 0;
  if (n > 1) globalMapUse(*this, n);
  return n;
}

namespace {

// Rollback journal "<file>-journal", written and synced before any page of the file
// changes, removed once the file is synced:
//   0  8  magic "MDBJRNL1"     8  4  page size     12  8  file size before the write
//   20 4  page count n         24 ..  n x (4 page number, page bytes)
//   end 4 FNV-1a of everything before it
// A whole journal found by the next writer (or check) means a write was cut off: its
// pages are put back and the file cut to its old size. A partial journal means the file
// was not yet touched.
constexpr char kJournalMagic[8] = {'M', 'D', 'B', 'J', 'R', 'N', 'L', '1'};

std::uint32_t fnv(const ByteVec& b, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void syncDirOf(const std::string& path) {
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  Fd d;
  d.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
}

std::string journalPath(const PageFile& f) {
  return f.path() + "-journal";
}

void writeAll(int fd, const ByteVec& b, const std::string& what) {
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      if (e == ENOSPC || e == EDQUOT || e == EFBIG)
        throw Error("Not enough space on the disk to write " + what + ".");
      throw Error("Could not write " + what + "; " + std::strerror(e) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
}

void restore(PageFile& file, const ByteVec& j) {
  std::uint32_t ps = get32(j, 8);
  std::uint64_t size = std::uint64_t{get32(j, 12)} | (std::uint64_t{get32(j, 16)} << 32);
  std::uint32_t n = get32(j, 20);
  if (file.pageSize() == 0) file.setPageSize(ps);
  std::size_t at = 24;
  for (std::uint32_t i = 0; i < n; ++i, at += 4 + ps) {
    std::uint32_t page = get32(j, at);
    file.writePage(page, std::span(j.data() + at + 4, ps));
  }
  if (::truncate(file.path().c_str(), static_cast<off_t>(size)) != 0)
    throw Error(std::string("Could not restore the database after an interrupted write; ") +
                std::strerror(errno) + ".");
  file.sync();
}

}  // namespace

void recoverJournal(PageFile& file) {
  const std::string jp = journalPath(file);
  Fd f;
  f.fd = ::open(jp.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return;
  if (file.readOnly()) return;
  // The header says how long a whole journal is; a journal saves only pages the file held,
  // so a longer claim is no journal of this file and nothing is read past its header.
  ByteVec j(24);
  bool whole = ::pread(f.fd, j.data(), j.size(), 0) == static_cast<ssize_t>(j.size()) &&
               std::memcmp(j.data(), kJournalMagic, 8) == 0;
  if (whole) {
    const std::uint32_t ps = get32(j, 8);
    const std::uint64_t n = get32(j, 20);
    const std::uint64_t expected = 24 + n * (4 + std::uint64_t{ps}) + 4;
    struct stat st {};
    whole = (ps == 2048 || ps == 4096) && n * ps <= file.sizeBytes() && ::fstat(f.fd, &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) == expected;
    if (whole) {
      j.resize(expected);
      whole = ::pread(f.fd, j.data(), j.size(), 0) == static_cast<ssize_t>(j.size()) &&
              get32(j, j.size() - 4) == fnv(j, j.size() - 4);
    }
  }
  if (whole) restore(file, j);
  ::unlink(jp.c_str());
  syncDirOf(jp);
}

void Pages::commit() {
  if (file_.readOnly()) throw Error("Cannot update. Database or object is read-only.");
  while (!indexDirty_.empty()) packIndex(*indexDirty_.begin());
  if (dirty_.empty()) return;
  // The journal: every page about to be overwritten, as it is now.
  ByteVec j(kJournalMagic, kJournalMagic + 8);
  j.resize(24);
  set32(j, 8, static_cast<std::uint32_t>(pageSize_));
  set32(j, 12, static_cast<std::uint32_t>(sizeBefore_));
  set32(j, 16, static_cast<std::uint32_t>(sizeBefore_ >> 32));
  set32(j, 20, static_cast<std::uint32_t>(originals_.size()));
  for (const auto& [n, page] : originals_) {
    j.resize(j.size() + 4);
    set32(j, j.size() - 4, n);
    j.insert(j.end(), page.begin(), page.end());
  }
  j.resize(j.size() + 4);
  set32(j, j.size() - 4, fnv(j, j.size() - 4));
  const std::string jp = journalPath(file_);
  {
    Fd f;
    f.fd = ::open(jp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.fd < 0)
      throw Error("Could not write beside the database ('" + jp + "'); " + std::strerror(errno) +
                  ".");
    try {
      writeAll(f.fd, j, "the database");
      if (::fsync(f.fd) != 0)
        throw Error(std::string("Could not write the database; ") + std::strerror(errno) + ".");
    } catch (...) {
      ::unlink(jp.c_str());
      throw;
    }
  }
  syncDirOf(jp);
  std::vector<std::pair<int, std::uint32_t>> order;
  for (auto [n, rank] : dirty_) order.emplace_back(n >= firstNew_ ? 0 : rank, n);
  std::sort(order.begin(), order.end());
  try {
    for (auto [rank, n] : order) file_.writePage(n, cache_.at(n));
    file_.sync();
  } catch (...) {
    // Put the file back as it was (the pages needed no new space) and drop the journal.
    try {
      restore(file_, j);
      ::unlink(jp.c_str());
    } catch (...) {
    }
    throw;
  }
  ::unlink(jp.c_str());
  syncDirOf(jp);
  dirty_.clear();
  originals_.clear();
  firstNew_ = pageCount_;
  sizeBefore_ = std::uint64_t{pageCount_} * pageSize_;
}

WriteTransaction::WriteTransaction(PageFile& file, std::chrono::milliseconds timeout)
    : lock_(
          (file.readOnly() ? throw Error("Cannot update. Database or object is read-only.") : file),
          timeout),
      pages_((refuseWhileJetHolds(file), recoverJournal(file), std::make_unique<Pages>(file))) {}

}  // namespace mdb::wr
