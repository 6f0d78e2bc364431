#pragma once
// The open file: its header, code page and catalog, its pages through its pager. Below
// reading and writing, which both work on it.

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mdb/catalog/catalog.h"
#include "mdb/file/page_file.h"
#include "mdb/format/bytes.h"
#include "mdb/format/codec.h"
#include "mdb/format/format.h"
#include "mdb/format/header.h"
#include "mdb/format/table_def.h"
#include "mdb/names.h"
#include "mdb/pager/pager.h"

namespace mdb {

class DatabaseImpl {
 public:
  // Opens and checks the file; throws Error with the user-facing description.
  explicit DatabaseImpl(const std::string& path);

  PageFile& file() { return file_; }
  const PageFile& file() const { return file_; }
  const HeaderInfo& header() const { return header_; }
  const fmt::Layout& layout() const { return *header_.layout; }
  Format format() const { return header_.format; }
  const Codepage& codepage() const { return *codepage_; }

  // Every page read or written goes through it (pager/pager.h).
  Pager& pager() { return pager_; }
  const Pager& pager() const { return pager_; }
  // Whole pages in the file now; other programs may have grown it since open.
  std::uint32_t pageCount() const { return pager_.pageCount(); }
  // The pager's pages as the format's parsers take them.
  PageReader pageReader() const;
  // The pages as the catalog reader takes them (catalog/catalog.h).
  PageSource source() const;

  // User tables, in catalog order, read afresh from the file.
  std::vector<CatalogEntry> userTables() const;
  // The same within the file's size as the opening found it, which is not asked again, and
  // over a share from the beginning of the file that the opening read ahead: for a reading
  // that keeps nothing, made at once after opening, without the lock. Forgets what was read
  // ahead.
  std::vector<CatalogEntry> userTablesAsOpened();
  // The catalog entry of a user table, compared without regard to case; throws the
  // missing-table Error when there is none.
  CatalogEntry findTable(std::string_view name) const;
  // The stored definition of a user table, read afresh.
  std::shared_ptr<const StoredTable> loadTable(std::string_view name) const;
  // Every page the table's usage map marks as its own, ascending, within the file.
  std::vector<std::uint32_t> tablePages(const StoredTable& table) const;

  // "The database file '<path>' is damaged: <what>."
  Error damaged(const std::string& what) const;

 private:
  PageFile file_;
  Pager pager_{file_};
  std::uint32_t pagesAtOpen_ = 0;
  HeaderInfo header_;
  std::unique_ptr<Codepage> codepage_;
};

// "The database file '<path>' is damaged: <what>."
Error damagedFile(const std::string& path, const std::string& what);

// Runs `f`, turning a Corrupt fault into the user-facing damaged-file Error for `path`.
template <class F>
auto guardedFile(const std::string& path, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Corrupt& e) {
    throw damagedFile(path, e.what());
  } catch (const std::bad_alloc&) {
    throw damagedFile(path, "a structure claims more memory than the file could hold");
  }
}
template <class F>
auto guarded(const DatabaseImpl& db, F&& f) -> decltype(f()) {
  return guardedFile(db.file().path(), std::forward<F>(f));
}

}  // namespace mdb
