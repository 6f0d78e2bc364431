#include "mdb/catalog/database_impl.h"

#include <algorithm>
#include <utility>

#include "mdb/error.h"

namespace mdb {
namespace {

// Over a share: the file's first kWholeReadBytes (all of a small bank) and its size, asked at
// once, one wait on the server.
ByteVec readBeginning(const PageFile& file, std::uint64_t& size) {
  ByteVec bytes(kWholeReadBytes);
  PageFile::Piece piece{0, bytes};
  size = file.readTogether({&piece, 1});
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

DatabaseImpl::DatabaseImpl(const std::string& path) : file_(path) {
  std::uint8_t head[kHeaderBytes] = {};
  auto unrecognized = [&] {
    return Error(ErrorKind::Refused, "Unrecognized database format '" + file_.path() + "'.");
  };
  // Over a share the header comes with the catalog that opening reads (userTablesAsOpened);
  // elsewhere the size is asked once and the header read.
  std::uint64_t size = 0;
  const bool share = file_.directIo();
  const ByteVec beginning = share ? readBeginning(file_, size) : ByteVec{};
  if (!share) size = file_.sizeBytes();
  if (size < kHeaderBytes) throw unrecognized();
  if (share)
    std::copy_n(beginning.begin(), kHeaderBytes, head);  // whole up to the file's end
  else
    file_.readAt(0, head);
  switch (readHeader(head, header_)) {
    case HeaderVerdict::Ok:
      break;
    case HeaderVerdict::NotAccess:
    case HeaderVerdict::NewerFormat:
      throw unrecognized();
  }
  // A password on an ACE file encrypts every page (Office encryption), which this engine
  // does not undo: said with the way out, before the password would be asked for.
  if (header_.ace && header_.encrypted)
    throw Error(ErrorKind::Refused, encryptedAceRefusal(file_.path()));
  if (header_.hasPassword) throw Error(ErrorKind::Refused, "Not a valid password.");
  if (header_.encrypted)
    throw Error(ErrorKind::Refused,
                "Could not open '" + file_.path() + "': the database is encrypted.");
  file_.setPageSize(layout().pageSize);
  pagesAtOpen_ = static_cast<std::uint32_t>(size / layout().pageSize);
  if (pagesAtOpen_ <= fmt::kCatalogPage) throw unrecognized();
  codepage_ = std::make_unique<Codepage>(header_.format == Format::Jet3 ? header_.codePage : 1252);
  readAhead_ = pagesOf(beginning, layout().pageSize);  // read without the lock
}

Error damagedFile(const std::string& path, const std::string& what) {
  return Error(ErrorKind::Damaged, "The database file '" + path + "' is damaged: " + what + ".");
}

Error DatabaseImpl::damaged(const std::string& what) const {
  return damagedFile(file_.path(), what);
}

void DatabaseImpl::remember(std::uint32_t page) const {
  if (pagesRead_.size() < kMostPagesReadAhead &&
      std::find(pagesRead_.begin(), pagesRead_.end(), page) == pagesRead_.end())
    pagesRead_.push_back(page);
}

void DatabaseImpl::readPage(std::uint32_t number, std::span<std::uint8_t> out) const {
  remember(number);
  if (auto it = readAhead_.find(number);
      it != readAhead_.end() && out.size() <= it->second.size()) {
    std::copy_n(it->second.begin(), out.size(), out.begin());
    return;
  }
  if (!hasPage(number)) throw Corrupt("a page number lies past the end of the file");
  file_.readPage(number, out);
}

void DatabaseImpl::readRuns(std::span<PageFile::Piece> runs) const {
  const std::size_t P = layout().pageSize;
  auto ahead = [&](const PageFile::Piece& run, std::size_t k) {
    auto it = readAhead_.find(static_cast<std::uint32_t>(run.offset / P + k));
    return it != readAhead_.end() && it->second.size() >= P ? &it->second : nullptr;
  };
  bool allAhead = !readAhead_.empty();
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
  file_.readTogether(runs);
  for (const auto& run : runs)  // short only past the file's end, which readAt says
    if (!run.whole()) file_.readAt(run.offset + run.got, run.out.subspan(run.got));
}

void DatabaseImpl::readAhead() {
  std::vector<std::uint32_t> wanted = std::exchange(pagesRead_, {});
  readAhead_.clear();
  // Only over a share, where each read waits on the server; a disk of this machine reads
  // them as fast one by one, and keeps the order of its calls.
  if (!file_.directIo()) return;
  if (file_.lastSize() <= kWholeReadBytes) {
    // Small as it was last seen: the whole of it, grown or not, in one request.
    std::uint64_t size = 0;
    readAhead_ = pagesOf(readBeginning(file_, size), layout().pageSize);
  } else if (!wanted.empty()) {
    readAhead_ = file_.readPages(std::move(wanted)).pages;
  }
}

void DatabaseImpl::forgetReadAhead() {
  readAhead_.clear();
}

PageReader DatabaseImpl::pageReader() const {
  return [this](std::uint32_t page, std::span<std::uint8_t> out) { readPage(page, out); };
}

PageSource DatabaseImpl::source() const {
  return {pageReader(), pageCount(), &layout(), format(), &codepage()};
}

std::vector<std::uint32_t> DatabaseImpl::tablePages(const StoredTable& table) const {
  return mdb::tablePages(source(), table);
}

std::vector<CatalogEntry> DatabaseImpl::userTablesAsOpened() {
  // What the opening read was read without the lock: it serves this reading only.
  struct Forget {
    DatabaseImpl& db;
    ~Forget() { db.forgetReadAhead(); }
  } forget{*this};
  return readCatalog({pageReader(), pagesAtOpen_, &layout(), format(), &codepage()});
}

std::vector<CatalogEntry> DatabaseImpl::userTables() const {
  return readCatalog(source());
}

CatalogEntry DatabaseImpl::findTable(std::string_view name) const {
  return mdb::findTable(userTables(), name);
}

std::shared_ptr<const StoredTable> DatabaseImpl::loadTable(std::string_view name) const {
  const PageSource pages = source();
  return std::make_shared<StoredTable>(
      mdb::loadTable(pages, mdb::findTable(readCatalog(pages), name)));
}

}  // namespace mdb
