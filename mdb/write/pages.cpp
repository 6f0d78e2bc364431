// The page cache of one write and its commit through a journal.

#include "mdb/write/pages.h"

#include <algorithm>
#include <optional>
#include <set>

#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/format/codec.h"
#include "mdb/format/header.h"
#include "mdb/format/page.h"
#include "mdb/words.h"
#include "mdb/write/maps.h"
#include "mdb/write/page_access.h"

namespace mdb::wr {

// ---- Pages ----

HeaderInfo writableHeader(std::span<const std::uint8_t> h, const std::string& path) {
  HeaderInfo header;
  switch (readHeader(h, header)) {
    case HeaderVerdict::Ok:
      break;
    case HeaderVerdict::NotAccess:
      throw Error(
          ErrorKind::Refused,
          tr_("The file is not an Access database, or it is of a newer format than Jet 4."));
    case HeaderVerdict::NewerFormat:
      throw Error(ErrorKind::Refused,
                  tr_("The database is of a newer format than this program can write."));
  }
  if (header.ace && header.encrypted) throw Error(ErrorKind::Refused, encryptedAceRefusal(path));
  if (header.encrypted)
    throw Error(ErrorKind::Refused,
                tr_("The database is encrypted; this program cannot write it."));
  return header;
}

Pages::Pages(Pager& pager, const std::vector<std::uint32_t>& ahead)
    : pager_(pager), file_(pager.file()) {
  // The whole of page 0, in the same call as the header alone would take: the journal names
  // the bank by it (file/journal.h). Every bank is longer than the largest page.
  Pager::WriteStart start = pager.startWrite(fmt::kJet4.pageSize, ahead);
  sizeBefore_ = start.size;
  if (start.header.empty())
    throw Error(ErrorKind::Refused, tr_("The file is not an Access database."));
  setHeader(writableHeader(start.header, file_.path()));
  start.header.resize(pageSize_);
  page0_ = std::move(start.header);
  for (auto& [n, bytes] : start.pages)
    if (n < pageCount_) keep(n, std::move(bytes));
}

void Pages::setHeader(const HeaderInfo& h) {
  format_ = h.format;
  ace_ = h.ace;
  codePage_ = h.codePage;
  pageSize_ = format_ == Format::Jet4 ? 4096 : 2048;
  if (file_.pageSize() == 0) file_.setPageSize(pageSize_);
  if (file_.pageSize() != pageSize_) throw Error("Internal error: page size mismatch.");
  pageCount_ = static_cast<std::uint32_t>(sizeBefore_ / pageSize_);
  firstNew_ = pageCount_;
}

const ByteVec& Pages::keep(std::uint32_t n, ByteVec bytes) {
  pagesRead_.push_back(n);
  return cache_.emplace(n, std::move(bytes)).first->second;
}

Pages::~Pages() = default;

const Codepage& Pages::codepage() {
  if (!codepage_) codepage_ = std::make_unique<Codepage>(codePage_);
  return *codepage_;
}

IndexPage& Pages::index(std::uint32_t n) {
  auto it = index_.find(n);
  if (it != index_.end()) return it->second;
  IndexPage ip = parseIndex(geo(*this).layout(), read(n));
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
  storeIndex(geo(*this).layout(), ip, ip.owner, cache_.at(n));
}

const ByteVec& Pages::read(std::uint32_t n) {
  if (indexDirty_.count(n)) packIndex(n);
  auto it = cache_.find(n);
  if (it != cache_.end()) return it->second;
  if (n >= pageCount_) damaged(tr_("a page number lies beyond the end of the file"));
  ByteVec page(pageSize_);
  pager_.readPage(n, page);
  return keep(n, std::move(page));
}

void Pages::forgetRead() {
  if (!dirty_.empty() || !originals_.empty())
    throw Error("Internal error: pages forgotten with edits.");
  cache_.clear();
  index_.clear();
  indexDirty_.clear();
}

void Pages::readAhead(const std::vector<std::uint32_t>& pages) {
  std::vector<std::uint32_t> wanted;
  for (std::uint32_t n : pages)
    if (n < pageCount_ && !cache_.count(n)) wanted.push_back(n);
  for (auto& [n, bytes] : pager_.readPages(std::move(wanted)).pages) keep(n, std::move(bytes));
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

bool Pages::commit(Journal& journal) {
  if (file_.readOnly())
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  while (!indexDirty_.empty()) packIndex(*indexDirty_.begin());
  written_.clear();
  if (dirty_.empty()) return true;
  journal.save(sizeBefore_, originals_, page0_);
  std::vector<std::pair<int, std::uint32_t>> order;
  for (auto [n, rank] : dirty_) order.emplace_back(n >= firstNew_ ? 0 : rank, n);
  std::sort(order.begin(), order.end());
  try {
    for (auto [rank, n] : order) pager_.writePage(n, cache_.at(n));
    file_.sync();
  } catch (...) {
    // Put the file back as it was and drop the journal; where either fails, the journal
    // stays whole and the next opening puts the file back.
    try {
      journal.rollBack();
      journal.retire();
    } catch (...) {
    }
    throw;
  }
  journal.retire();
  // The removal is the last call under the lock, and no later call asks the watch: a
  // reconnect while it was under way may have let another writer in first, who found the
  // journal and put the file back before the removal reached the server.
  const bool certain = file_.lockHeldThrough();
  for (auto [n, rank] : dirty_) written_.push_back(n);
  dirty_.clear();
  originals_.clear();
  firstNew_ = pageCount_;
  sizeBefore_ = std::uint64_t{pageCount_} * pageSize_;
  return certain;
}

bool Pages::holdsAsWritten(Pages& now) {
  for (std::uint32_t n : written_)
    if (n >= now.pageCount() || now.read(n) != cache_.at(n)) return false;
  return true;
}

bool Pages::undoStrays(Pages& now) {
  bool any = false;
  for (const auto& [n, original] : originals_) {
    if (n >= now.pageCount() || now.read(n) != cache_.at(n) || original == cache_.at(n)) continue;
    now.edit(n, static_cast<Rank>(std::max(dirty_.at(n), static_cast<int>(kData)))) = original;
    any = true;
  }
  return any;
}

WriteTransaction::WriteTransaction(Pager& pager, std::chrono::milliseconds timeout,
                                   const std::vector<std::uint32_t>& ahead)
    : pager_(pager),
      file_(pager.file()),
      lock_(file_, timeout),
      pages_(std::make_unique<Pages>(pager_, ahead)) {}

WriteTransaction::WriteTransaction(PageFile& file, std::chrono::milliseconds timeout)
    : owned_(std::make_unique<Pager>(file)),
      pager_(*owned_),
      file_(file),
      lock_(file_, timeout),
      pages_(std::make_unique<Pages>(pager_)) {}

void WriteTransaction::commit(const RowsCheck& rowsHold) {
  bool certain = false;
  try {
    certain = pages_->commit(lock_.journal());
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::ConnectionLost && lock_.relock()) {
      try {
        Pages now(pager_);
        if (pages_->undoStrays(now)) now.commit(lock_.journal());
      } catch (const Error&) {  // left as it is: the next writer finds what it finds
      }
    }
    throw;
  }
  if (certain) return;
  std::optional<bool> saved;
  if (lock_.relock()) {
    try {
      Pages now(pager_);
      saved = pages_->holdsAsWritten(now) || (rowsHold && rowsHold(*pages_, now));
      if (!file_.lockHeldThrough()) saved.reset();
    } catch (const Error&) {
    }
  }
  if (saved == true) return;
  throw Error(ErrorKind::ConnectionLost,
              saved ? "The connection to the file server was interrupted while saving, so the "
                      "change was not saved. Try again."
                    : "The connection to the file server was interrupted while saving, and "
                      "whether the change was saved is not known. Check it, and save it again "
                      "if it is missing.");
}

}  // namespace mdb::wr
