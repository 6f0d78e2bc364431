#pragma once
// The writing half of the engine: one write at a time under the file's write lock, with
// every page it changes read again under that lock, kept in memory, and written whole at
// commit in an order that leaves a readable file after each page, then flushed to disk.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdb/file/journal.h"
#include "mdb/format/table_def.h"
#include "mdb/page_file.h"
#include "mdb/row_encode.h"
#include "mdb/schema.h"
#include "mdb/value.h"

namespace mdb::wr {

// A row's place: data page and slot.
struct RowPointer {
  std::uint32_t page = 0;
  std::uint8_t row = 0;
  bool operator==(const RowPointer&) const = default;
};

// An index page in parsed form: entries whole (shared prefixes expanded).
struct IndexPage {
  std::uint8_t type = 4;  // 3 node, 4 leaf
  std::uint32_t owner = 0, prev = 0, next = 0, tail = 0;
  std::uint8_t level = 0;
  std::vector<ByteVec> entries;
};

// Pages of one write. Reads go through the cache; edits are kept until commit().
class Pages {
 public:
  // REQUIRES: the caller holds the file's write lock for as long as this lives.
  explicit Pages(PageFile& file);
  Format format() const { return format_; }
  std::size_t pageSize() const { return pageSize_; }
  unsigned codePage() const { return codePage_; }
  std::uint32_t pageCount() const { return pageCount_; }

  const ByteVec& read(std::uint32_t n);
  // Rank orders the writes at commit: lower first (data before index before maps before
  // definitions), new pages before everything.
  enum Rank { kData = 1, kIndex = 2, kMap = 3, kDefinition = 4, kGlobal = 5 };
  ByteVec& edit(std::uint32_t n, Rank rank);
  std::uint32_t allocate();  // a zeroed page past the end of the file
  // Index pages are edited parsed; a changed one is packed into its bytes before those
  // are next read and at commit.
  IndexPage& index(std::uint32_t n);
  void setIndex(std::uint32_t n, IndexPage page);
  void indexChanged(std::uint32_t n);
  bool isNew(std::uint32_t n) const { return n >= firstNew_; }

  // Writes and flushes the edits through `journal`; throws Error (full disk etc.) leaving
  // the file as it was, or, where even that fails, a journal that puts it back.
  void commit(Journal& journal);
  std::size_t dirtyCount() const { return dirty_.size(); }

  // Data pages of the current write that may take more rows, per owner definition page.
  std::map<std::uint32_t, std::uint32_t> openDataPage;
  // Long value pages that may take more rows, per used-page map of their column (0: none).
  std::map<std::uint32_t, std::uint32_t> openLvalPage;

 private:
  PageFile& file_;
  Format format_ = Format::Jet4;
  std::size_t pageSize_ = 4096;
  unsigned codePage_ = 1252;
  std::uint32_t pageCount_ = 0;
  std::uint32_t firstNew_ = 0;
  std::uint64_t sizeBefore_ = 0;
  std::map<std::uint32_t, ByteVec> cache_;
  std::map<std::uint32_t, ByteVec> originals_;
  std::map<std::uint32_t, IndexPage> index_;
  std::set<std::uint32_t> indexDirty_;
  void packIndex(std::uint32_t n);  // existing pages as read, before any edit
  std::map<std::uint32_t, int> dirty_;
};

struct IndexInfo {
  std::string name;
  std::vector<std::pair<std::uint16_t, bool>> columns;  // column number, ascending
  std::uint32_t root = 0;
  std::uint8_t flags = 0;  // 0x01 unique, 0x02 ignore nulls
  bool primary = false;
};

struct TableInfo {
  std::string name;
  std::uint32_t page = 0;  // definition page
  RowLayout layout;
  std::vector<IndexInfo> indexes;          // real indexes (each has pages of its own)
  std::uint32_t usedMap = 0, freeMap = 0;  // row pointers of the usage maps
  std::uint32_t rowCount = 0;
  std::uint32_t autoNumber = 0;                             // last auto-number given
  std::vector<LongValueMaps> longValueMaps;                 // of the columns the definition lists
  const ColumnLayout* column(std::string_view name) const;  // nullptr if none
};

// Decrypted header facts of a file.
struct HeaderInfo {
  Format format = Format::Jet4;
  unsigned codePage = 1252;
};
HeaderInfo readHeader(PageFile& file);  // throws Error for files that are not Jet 3/4

std::vector<std::pair<std::string, std::uint32_t>> listTables(Pages& pages);  // user tables
// Throws Error when there is no user table of that name (compared without regard to case).
TableInfo loadTable(Pages& pages, std::string_view name);
TableInfo loadTableAt(Pages& pages, std::uint32_t definitionPage, std::string name);

// Pages the usage map at `mapPointer` marks.
std::vector<std::uint32_t> mapPages(Pages& pages, std::uint32_t mapPointer);

// Live rows of a table in page order: place and bytes (lookups followed).
struct StoredRow {
  RowPointer at;     // the slot that names the row
  RowPointer where;  // where its bytes are (differs after a move)
  ByteVec bytes;
};
std::vector<StoredRow> scanRows(Pages& pages, const TableInfo& table);
// The row at `at`, following a move. Throws Error when the slot is deleted or empty.
StoredRow readRow(Pages& pages, const TableInfo& table, RowPointer at);

// A column's value in a parsed row (memos and long binaries read from their pages).
Value columnValue(Pages& pages, const TableInfo& table, const RawRow& row, const ColumnLayout& col,
                  const Codepage& cp);

// The full key of `index` for a row (nullopt: a key the engine cannot encode; `why` says).
std::optional<ByteVec> indexKey(const TableInfo& table, const IndexInfo& index,
                                const std::vector<Value>& valuesByColumn, std::string* why);

// Index entries in leaf order: key bytes and row pointer.
std::vector<std::pair<ByteVec, RowPointer>> indexEntries(Pages& pages, const TableInfo& table,
                                                         const IndexInfo& index);

struct Assigned {
  std::size_t column;  // position in layout.columns
  Value value;
};

// One table's writes within one Pages. Row count, auto-number and maps are written back
// by finish().
class TableWriter {
 public:
  TableWriter(Pages& pages, TableInfo& table);
  ~TableWriter();

  // Appends a row; auto-number columns take the next value. Returns the row's place and
  // fills `stored` with every column's value as written (by layout position).
  RowPointer append(const std::vector<Assigned>& values, std::vector<Value>* stored = nullptr);
  // Writes `values` into the row at `at` if the columns in `expected` still hold those
  // values; otherwise throws Error and changes nothing.
  void update(RowPointer at, const std::vector<Assigned>& expected,
              const std::vector<Assigned>& values);
  void finish();  // row count, auto-number, maps into the pages

 private:
  std::vector<Value> rowValues(const RawRow& row);
  ByteVec encodeLong(const ColumnLayout& col, const Value& v, std::size_t inlineLimit);
  void freeLong(const ByteVec& field);
  RowPointer placeRow(const ByteVec& bytes, std::uint16_t flags);
  void indexInsert(const IndexInfo& index, ByteVec entry);
  void indexRemove(const IndexInfo& index, const ByteVec& entry);
  ByteVec lastOf(std::uint32_t indexPage);
  std::vector<std::pair<ByteVec, std::uint32_t>> split(std::uint32_t indexPage, bool isRoot,
                                                       bool atEnd);
  void checkIndexable(const std::vector<Value>& values);

  std::size_t leastRow();  // bytes of the smallest row the table can hold

  Pages& pages_;
  TableInfo& table_;
  std::unique_ptr<Codepage> cp_;
  bool changed_ = false;
  std::vector<std::uint32_t> newKeys_;  // per index: keys it did not hold before
  std::size_t leastRow_ = 0;
};

using mdb::recoverJournal;  // file/journal.h

// Takes the file's write lock, waiting up to `timeout`, and claims the journal (putting
// back a write that was cut off). Refuses read-only files, and banks a Jet program holds
// open (write/jet_refusal.h), before anything is written, the journal included.
class WriteTransaction {
 public:
  explicit WriteTransaction(PageFile& file,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  Pages& pages() { return *pages_; }
  void commit() { pages_->commit(journal_); }

 private:
  PageFile::WriteLock lock_;
  Journal journal_;  // claimed first: a write cut off before is put back before any read
  std::unique_ptr<Pages> pages_;
};

// Consistency check: page maps, row counts and indexes against the rows. Returns plain
// descriptions of every problem found (empty when the file is consistent).
std::vector<std::string> checkFile(PageFile& file);

}  // namespace mdb::wr
