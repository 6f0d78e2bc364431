#include "mdb/catalog/database_impl.h"

#include <algorithm>
#include <utility>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {
DatabaseImpl::DatabaseImpl(const std::string& path) : file_(path) {
  std::uint8_t head[kHeaderBytes] = {};
  auto unrecognized = [&] {
    return Error(ErrorKind::Refused,
                 words(tr_("Unrecognized database format '%s'."), file_.path().c_str()));
  };
  // Over a share the header comes with the catalog that opening reads (userTablesAsOpened).
  const std::uint64_t size = pager_.readOpening(head);
  if (size < kHeaderBytes) throw unrecognized();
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
  if (header_.hasPassword) throw Error(ErrorKind::Refused, tr_("Not a valid password."));
  if (header_.encrypted)
    throw Error(ErrorKind::Refused, words(tr_("Could not open '%s': the database is encrypted."),
                                          file_.path().c_str()));
  pager_.setPageSize(layout().pageSize);
  pagesAtOpen_ = static_cast<std::uint32_t>(size / layout().pageSize);
  if (pagesAtOpen_ <= fmt::kCatalogPage) throw unrecognized();
  codepage_ = std::make_unique<Codepage>(header_.format == Format::Jet3 ? header_.codePage : 1252);
}

Error damagedFile(const std::string& path, const std::string& what) {
  return Error(ErrorKind::Damaged,
               words(tr_("The database file '%s' is damaged: %s."), path.c_str(), what.c_str()));
}

Error DatabaseImpl::damaged(const std::string& what) const {
  return damagedFile(file_.path(), what);
}

PageReader DatabaseImpl::pageReader() const {
  return [this](std::uint32_t page, std::span<std::uint8_t> out) { pager_.readPage(page, out); };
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
    ~Forget() { db.pager_.forgetReadAhead(); }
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
