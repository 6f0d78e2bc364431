#pragma once
// A table's rows as the file held them when the snapshot was taken: a private copy of the
// table's data pages (their slot tables and row areas; the free space between is left
// out) and of the long value pages its rows name, made under the read lock. A row is
// decoded only when it is asked for, so opening costs a copy of the pages, not a decoding
// of their text, and the memory held stays near the table's page bytes.
//
// Rows written through the snapshot (an update or an append) are held decoded, as stored.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mdb/format/codec.h"
#include "mdb/format/row.h"
#include "mdb/format/table_def.h"
#include "mdb/file/page_file.h"
#include "mdb/rows.h"
#include "mdb/value.h"

namespace mdb {

class DatabaseImpl;
class RowDecoder;

// Anonymous memory for a copy, in huge pages where the system offers them (one fault per
// 2 MB instead of per 4 KB). Owns the mapping.
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(std::size_t size);  // throws std::bad_alloc
  ~MappedBytes();
  MappedBytes(MappedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedBytes& operator=(MappedBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }

  std::uint8_t* data() const { return data_; }
  void shrink(std::size_t size);  // gives back the whole pages past `size`

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;  // bytes mapped
};

// The bytes a snapshot is read from, as copied from the file. Immutable once taken, so
// snapshots of the same table that find the file unchanged share one.
struct TableCopy {
  struct Page {               // a copied data page: slot table, then the row area
    std::uint32_t number;     // page number in the file
    std::uint32_t firstRow;   // snapshot position of its first live row
    std::size_t at;           // where its slot table starts in store
    std::uint16_t slots;      // slot entries, deleted ones included
    std::uint16_t rowsStart;  // page offset of the copied row area's first byte
    bool dense;               // no deleted or moved rows: slot = position - firstRow
    bool operator==(const Page&) const = default;
  };
  struct Moved {  // a row whose slot points at another page: its bytes, copied
    std::uint32_t row;
    std::uint32_t at;  // in moved
    std::uint32_t size;
    bool operator==(const Moved&) const = default;
  };

  MappedBytes store;  // the copied pages, back to back
  std::size_t storeUsed = 0;
  std::vector<Page> pages;
  std::size_t storedRows = 0;
  std::size_t tablePages = 0;  // data pages of the table seen when copying
  std::string moved;
  std::vector<Moved> movedRows;                                                  // ascending by row
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> longPages;  // whole
  std::uint32_t filePages = 0;  // pages in the file when copied; bounds long values
  PageFile::Stamp stamp;        // the file when copying began
  std::int64_t copiedAt = 0;    // the system's coarse clock when copying ended, ns since 1970

  std::size_t memoryBytes(std::size_t pageSize) const;
};

// How far apart in time a file's last change and a copy's end must be before an unchanged
// stamp proves the file unwritten since: file systems keep times as coarse as 2 seconds
// (FAT), and a write within the same tick as the copy would leave the stamp as it was.
inline constexpr std::int64_t kStampSlackNs = 3'000'000'000;

// Whether nothing can have written to a file since a copy of it ended: the file lies on
// a local file system that keeps its own times (Stamp::local), and its stamp was
// `before` when the copy began and is `now` at `clock` (CLOCK_REALTIME_COARSE, which
// the file system's times come from), the copy ended at `copiedAt`. Any write after the
// copy would stamp the file with a time past `copiedAt`, which no stamp that was already
// kStampSlackNs older can equal. A clock set back since makes the answer false.
bool unwrittenSince(const PageFile::Stamp& before, std::int64_t copiedAt,
                    const PageFile::Stamp& now, std::int64_t clock);

// Copies the pages of `table` (REQUIRES: under the read lock). With `earlier`, a copy of
// the same table taken before, returns `earlier` itself when the file is unwritten since
// (unwrittenSince), or else when reading the pages again finds every byte it holds
// unchanged. Throws Corrupt as Snapshot does.
std::shared_ptr<const TableCopy> copyTable(const DatabaseImpl& db, const StoredTable& table,
                                           std::shared_ptr<const TableCopy> earlier);

class Snapshot {
 public:
  // Copies the rows of `table`. REQUIRES: the caller holds the file's read lock, so no
  // writer of this engine changes the pages meanwhile. Throws Corrupt when the pages do not
  // hold together as pages (slot tables, moved rows); damage inside a row is reported only
  // when the row is read.
  Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table);
  // Over a copy taken already (by copyTable).
  Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table,
           std::shared_ptr<const TableCopy> copy);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const StoredTable& table() const { return *table_; }
  const TableCopy& copy() const { return *copy_; }  // the bytes read from, maybe shared
  std::shared_ptr<const StoredTable> tablePtr() const { return table_; }
  std::size_t size() const { return copy_->storedRows + appended_.size(); }
  std::uint32_t locator(std::size_t row) const;  // REQUIRES: row < size()

  // Every column of `row`. Throws Error with the damaged-file text when the row's bytes do
  // not hold together. REQUIRES: row < size()
  std::vector<Value> values(std::size_t row) const;
  void values(std::size_t row, std::vector<Value>& out) const;
  // The same, handed to `sink` column by column without copying text. Not reentrant: one
  // caller at a time. REQUIRES: row < size()
  void readRow(std::size_t row, RowSink& sink) const;

  // Writer support: a row's values after an update, and a new row.
  void replaceRow(std::size_t row, const std::vector<Value>& values, std::uint32_t locator);
  std::size_t appendRow(const std::vector<Value>& values, std::uint32_t locator);

  std::size_t memoryBytes() const;  // bytes held by the snapshot's storage
  std::size_t pageBytes() const;    // whole pages the copy was taken from

 private:
  struct Written {  // a row updated or appended through the snapshot
    std::uint32_t locator;
    std::vector<Value> values;
  };
  ByteView storedRow(std::size_t row) const;  // REQUIRES: row < copy_->storedRows
  const Written* written(std::size_t row) const;

  std::shared_ptr<const StoredTable> table_;
  std::string path_;  // for the damaged-file text
  Format format_;
  const fmt::Layout* layout_;
  std::unique_ptr<Codepage> codepage_;

  std::shared_ptr<const TableCopy> copy_;  // shared with other snapshots of the same pages
  std::unordered_map<std::size_t, Written> replaced_;
  std::vector<Written> appended_;

  // Reading, row after row.
  mutable std::size_t lastPage_ = 0;  // index in copy_->pages of the last row found
  mutable std::unique_ptr<RowDecoder> decoder_;
};

// Copies the rows of `table` into a snapshot, under the file's read lock held by the caller.
std::unique_ptr<Snapshot> readSnapshot(const DatabaseImpl& db,
                                       std::shared_ptr<const StoredTable> table);

}  // namespace mdb
