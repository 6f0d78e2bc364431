#pragma once
// The open file: its header, code page and pages, and its catalog. Below reading and writing,
// which both work on it.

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

namespace mdb {

struct TableCopy;

// The most pages a reading remembers to read ahead the next time.
inline constexpr std::size_t kMostPagesReadAhead = 16;
// Over a share, a bank of at most this size is read whole in one request, by the opening and
// by each reading under the lock, rather than page by page, each page found from the one
// before and each a wait on the server (a 1,000-question bank is about 230 KB). A larger
// bank has this much of its beginning read by the opening, where its catalog lies.
inline constexpr std::size_t kWholeReadBytes = std::size_t{1} << 20;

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

  // Whole pages in the file now; other programs may have grown it since open.
  std::uint32_t pageCount() const { return file_.pageCount(); }
  bool hasPage(std::uint32_t number) const { return file_.hasPage(number); }
  // Reads page `number`; throws Corrupt when it lies beyond the end of the file.
  void readPage(std::uint32_t number, std::span<std::uint8_t> out) const;
  // Reads runs of a table's pages (each piece's offset a page's, its size whole pages): from
  // what was read ahead when it holds them all, else over a share all at once, one wait on
  // the server for them all. Throws Error when one lies beyond the end of the file.
  void readRuns(std::span<PageFile::Piece> runs) const;

  // Under a lock just taken, over a share: asks the file's size and either the whole of a
  // small bank or the pages the last reading asked for one by one, all at once (one wait on
  // the server instead of one each), and serves readPage and readRun from them until
  // forgetReadAhead(), which the holder of the lock calls before letting it go.
  void readAhead();
  void forgetReadAhead();
  // The pages the last reading asked for one by one (a catalog, a table's definition and
  // maps), whether the file or what was read ahead served them.
  const std::vector<std::uint32_t>& pagesLastRead() const { return pagesRead_; }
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

  // The last copy of each table's pages (by definition page) that a snapshot still holds:
  // a later snapshot that finds the same bytes shares it.
  std::unordered_map<std::uint32_t, std::weak_ptr<const TableCopy>> tableCopies;

  // The pages the last write through this bank read, per table changed (by definition
  // page): the next write of that table asks for them together with the file's header, so
  // that on a share they cost one wait rather than one each.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> pagesWritesRead;

 private:
  void remember(std::uint32_t page) const;  // in pagesRead_, once, up to kMostPagesReadAhead

  PageFile file_;
  // Pages asked for one by one since the last readAhead() (a catalog, a table's definition
  // and maps: a handful), and the bytes read ahead under the lock held now.
  mutable std::vector<std::uint32_t> pagesRead_;
  std::uint32_t pagesAtOpen_ = 0;
  // Also, from opening until userTablesAsOpened(), the file's beginning over a share.
  std::map<std::uint32_t, ByteVec> readAhead_;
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
