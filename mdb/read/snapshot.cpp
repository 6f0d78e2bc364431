#include "mdb/read/snapshot.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "mdb/catalog/database_impl.h"
#include "mdb/error.h"
#include "mdb/format/long_value.h"
#include "mdb/format/page.h"
#include "mdb/read/complex.h"
#include "mdb/read/row_decoder.h"
#include "mdb/read/scan.h"
#include "mdb/words.h"

namespace mdb {
namespace {

// A copied data page in TableCopy::store, from Page::at (P = page size, n = slot entries):
//   0       2n       the page's slot table as stored (offsets and flags)
//   2n      P - s    the page's bytes from s = Page::rowsStart, the lowest start of a live
//                    row, to the page's end: every live row, moved rows' pointers included
// The page header and the free space between the slot table and the rows are left out.

using fmt::kMaxRowsPerPage;

std::uint16_t slotEntry(const std::uint8_t* table, std::size_t slot) {
  return loadU16(table + 2 * slot);
}

bool isLong(Kind k) {
  return k == Kind::Memo || k == Kind::Ole;
}

// Hands a row held as values to a sink.
void send(const std::vector<Value>& values, const std::vector<Column>& columns, RowSink& sink) {
  for (std::size_t c = 0; c < columns.size(); ++c)
    sink.put(c, columns[c].kind, c < values.size() ? values[c] : Value());
}

}  // namespace

MappedBytes::MappedBytes(std::size_t size) {
  constexpr std::size_t kHuge = 2 << 20;
  // Aligned to a huge page, so that the system can back it with huge pages.
  const std::size_t span = (std::max<std::size_t>(size, 1) + kHuge - 1) / kHuge * kHuge + kHuge;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<std::uint8_t*>(p);
  const auto addr = reinterpret_cast<std::uintptr_t>(base);
  std::uint8_t* aligned = base + ((kHuge - addr % kHuge) % kHuge);
  if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
  size_ = span - static_cast<std::size_t>(aligned - base);
  data_ = aligned;
  ::madvise(data_, size_, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
}

MappedBytes::~MappedBytes() {
  if (data_) ::munmap(data_, size_);
}

void MappedBytes::shrink(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t keep = std::max<std::size_t>((size + page - 1) / page * page, page);
  if (keep >= size_) return;
  ::munmap(data_ + keep, size_ - keep);
  size_ = keep;
}

std::size_t TableCopy::memoryBytes(std::size_t pageSize) const {
  return storeUsed + pages.capacity() * sizeof(Page) + moved.capacity() +
         movedRows.capacity() * sizeof(Moved) + longPages.size() * (pageSize + 4 * sizeof(void*));
}

namespace {

// The bytes of stored row `row` in a copy. `lastPage` keeps the page of the row found
// before: reading goes mostly row after row.
ByteView rowOf(const TableCopy& copy, std::size_t row, std::size_t pageSize, std::size_t& lastPage,
               std::size_t* slotOut = nullptr, const TableCopy::Page** pageOut = nullptr) {
  const auto& pages = copy.pages;
  std::size_t at = lastPage;
  if (!(at < pages.size() && pages[at].firstRow <= row &&
        (at + 1 == pages.size() || row < pages[at + 1].firstRow))) {
    auto it =
        std::upper_bound(pages.begin(), pages.end(), row,
                         [](std::size_t r, const TableCopy::Page& p) { return r < p.firstRow; });
    at = static_cast<std::size_t>(it - pages.begin()) - 1;
    lastPage = at;
  }
  const TableCopy::Page& page = pages[at];
  const std::uint8_t* table = copy.store.data() + page.at;
  std::size_t slot = row - page.firstRow;
  if (!page.dense) {
    std::size_t k = slot;
    for (slot = 0; slot < page.slots; ++slot) {
      if (slotEntry(table, slot) & fmt::kRowDeleted) continue;
      if (k-- == 0) break;
    }
    if (slot == page.slots) throw Corrupt(tr_("a row of the snapshot is missing"));  // cannot be
  }
  if (slotOut) *slotOut = slot;
  if (pageOut) *pageOut = &page;
  const std::uint16_t entry = slotEntry(table, slot);
  if (entry & fmt::kRowLookup) {
    auto it = std::lower_bound(copy.movedRows.begin(), copy.movedRows.end(), row,
                               [](const TableCopy::Moved& m, std::size_t r) { return m.row < r; });
    return ByteView(reinterpret_cast<const std::uint8_t*>(copy.moved.data()) + it->at, it->size);
  }
  // Bounds as DataPage gives them, checked for every live row when copied.
  const std::size_t start = entry & fmt::kRowOffsetMask;
  const std::size_t end = slot == 0 ? pageSize : (slotEntry(table, slot - 1) & fmt::kRowOffsetMask);
  return ByteView(table + 2 * page.slots + (start - page.rowsStart), end - start);
}

// Takes a copy, or with `earlier` checks that the file still holds what it copied: the
// same walk over the pages either writes the bytes it keeps or compares them.
class Copier {
 public:
  Copier(const DatabaseImpl& db, const StoredTable& table, const TableCopy* earlier)
      : db_(db), table_(table), L_(db.layout()), earlier_(earlier), source_(db.source()) {}

  // False when checking found a difference.
  bool run(TableCopy& out) {
    out.filePages = db_.pageCount();
    if (earlier_ && earlier_->filePages != out.filePages) return false;
    if (!copyPages(out)) return false;
    if (earlier_ && !(out.pages == earlier_->pages && out.movedRows == earlier_->movedRows &&
                      out.storedRows == earlier_->storedRows))
      return false;
    return copyLongValues(out);
  }

 private:
  // Keeps `n` bytes at `at` of the store (or of the earlier one's).
  bool keep(TableCopy& out, std::size_t at, const std::uint8_t* bytes, std::size_t n) {
    if (!earlier_) {
      std::memcpy(out.store.data() + at, bytes, n);
      return true;
    }
    return at + n <= earlier_->storeUsed && std::memcmp(earlier_->store.data() + at, bytes, n) == 0;
  }

  bool copyPages(TableCopy& out) {
    const std::vector<std::uint32_t> numbers = db_.tablePages(table_);
    // Room for every page whole; what the left-out free space saves is given back below.
    if (!earlier_) out.store = MappedBytes(numbers.size() * L_.pageSize);
    out.pages.reserve(numbers.size());
    std::vector<std::uint8_t> moved(L_.pageSize);
    if (!db_.pager().forEachPage(numbers,
                                 [&](std::uint32_t number, std::span<const std::uint8_t> page) {
                                   return copyPage(out, number, page, moved);
                                 }))
      return false;
    if (!earlier_) out.store.shrink(out.storeUsed);
    out.pages.shrink_to_fit();
    out.moved.shrink_to_fit();
    return true;
  }

  // Keeps one page's slot table and rows when it is a data page of the table; false when
  // checking found a difference. `moved` is room for following moved rows.
  bool copyPage(TableCopy& out, std::uint32_t number, std::span<const std::uint8_t> page,
                std::vector<std::uint8_t>& moved) {
    const std::size_t P = L_.pageSize;
    DataPage dp(page, L_);
    if (dp.type() != fmt::kPageData || dp.owner() != table_.def.definitionPage) return true;
    ++out.tablePages;
    const std::size_t slots = dp.rowCount();
    if (slots > kMaxRowsPerPage)
      throw Corrupt(tr_("a data page holds more rows than can be addressed"));
    const std::size_t firstRow = out.storedRows;
    std::size_t rowsStart = P;
    bool dense = true;
    // Slot bounds as DataPage::slot gives them, read here in one pass over the table.
    const std::uint8_t* entries = page.data() + L_.dataRowOffsets;
    const std::size_t tableEnd = L_.dataRowOffsets + 2 * slots;
    for (std::size_t s = 0; s < slots; ++s) {
      const std::uint16_t entry = slotEntry(entries, s);
      if (entry & fmt::kRowDeleted) {
        dense = false;
        continue;
      }
      const std::size_t start = entry & fmt::kRowOffsetMask;
      const std::size_t end = s == 0 ? P : (slotEntry(entries, s - 1) & fmt::kRowOffsetMask);
      if (start < tableEnd || end > P || start > end)
        throw Corrupt(tr_("a row lies outside its page"));
      rowsStart = std::min(rowsStart, start);
      if (entry & fmt::kRowLookup) {
        dense = false;
        ByteView pointer = dp.row(s);
        ByteView target = followMoved(source_, pointer.u32(0), moved);
        const auto at = static_cast<std::uint32_t>(out.moved.size());
        if (earlier_ &&
            (at + target.size() > earlier_->moved.size() ||
             std::memcmp(earlier_->moved.data() + at, target.data(), target.size()) != 0))
          return false;
        out.movedRows.push_back({static_cast<std::uint32_t>(out.storedRows), at,
                                 static_cast<std::uint32_t>(target.size())});
        out.moved.append(reinterpret_cast<const char*>(target.data()), target.size());
      }
      ++out.storedRows;
    }
    if (out.storedRows == firstRow) return true;  // no live rows: nothing to keep
    const std::size_t table = 2 * slots, area = P - rowsStart;
    if (!keep(out, out.storeUsed, page.data() + L_.dataRowOffsets, table) ||
        !keep(out, out.storeUsed + table, page.data() + rowsStart, area))
      return false;
    out.pages.push_back({number, static_cast<std::uint32_t>(firstRow), out.storeUsed,
                         static_cast<std::uint16_t>(slots), static_cast<std::uint16_t>(rowsStart),
                         dense});
    out.storeUsed += table + area;
    return true;
  }

  bool copyLongValues(TableCopy& out) {
    const auto& cols = table_.def.columns;
    if (std::none_of(cols.begin(), cols.end(), [](const Column& c) { return isLong(c.kind); }))
      return true;
    // Long values live on pages of their own: follow every value's chain now, under the
    // lock, and keep each page it reaches. A broken chain stops here quietly; reading the
    // row follows the same chain over the same bytes and reports it then.
    const std::size_t P = L_.pageSize;
    bool same = true;
    LongValueReader reader(
        [&](std::uint32_t page, std::span<std::uint8_t> to) {
          auto it = out.longPages.find(page);
          if (it == out.longPages.end()) {
            auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(P);
            db_.pager().readPage(page, {copy.get(), P});
            if (earlier_) {
              auto e = earlier_->longPages.find(page);
              same = same && e != earlier_->longPages.end() &&
                     std::memcmp(e->second.get(), copy.get(), P) == 0;
            }
            it = out.longPages.emplace(page, std::move(copy)).first;
          }
          std::memcpy(to.data(), it->second.get(), P);
        },
        out.filePages, L_);
    // Rows are read from the copy being checked against while checking: equal so far.
    const TableCopy& rows = earlier_ ? *earlier_ : out;
    const RowSplitter splitter(table_, L_);
    std::vector<Field> fields;
    std::vector<std::uint8_t> scratch;
    std::size_t lastPage = 0;
    for (std::size_t row = 0; row < out.storedRows && same; ++row) {
      try {
        splitter.split(rowOf(rows, row, P, lastPage), fields);
        for (std::size_t c = 0; c < cols.size(); ++c)
          if (isLong(cols[c].kind) && !fields[c].null) reader.read(fields[c].bytes, scratch);
      } catch (const Corrupt&) {
      }
    }
    return same && (!earlier_ || out.longPages.size() == earlier_->longPages.size());
  }

  const DatabaseImpl& db_;
  const StoredTable& table_;
  const fmt::Layout& L_;
  const TableCopy* earlier_;
  const PageSource source_;  // taken once: it asks the file system for the file's size
};

}  // namespace

bool unwrittenSince(const PageFile::Stamp& before, std::int64_t copiedAt,
                    const PageFile::Stamp& now, std::int64_t clock) {
  return before.local && before == now && clock >= copiedAt &&
         copiedAt - before.changed >= kStampSlackNs && copiedAt - before.modified >= kStampSlackNs;
}

std::shared_ptr<const TableCopy> copyTable(const DatabaseImpl& db, const StoredTable& table,
                                           std::shared_ptr<const TableCopy> earlier) {
  auto coarseNow = [] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  // A share's stamp may come from its client's cache and is never trusted (Stamp::local),
  // so it is not asked for there: it would be one more request to the server.
  const PageFile::Stamp stamp =
      db.file().fileSystem() == FileSystem::Local ? db.file().stamp() : PageFile::Stamp{};
  if (earlier) {
    // The common case, a table opened again soon after (a table and a query over it):
    // the file's stamp alone shows it unwritten, and nothing need be read.
    if (unwrittenSince(earlier->stamp, earlier->copiedAt, stamp, coarseNow())) return earlier;
    TableCopy check;
    if (Copier(db, table, earlier.get()).run(check)) return earlier;
  }
  auto copy = std::make_shared<TableCopy>();
  copy->stamp = stamp;
  Copier(db, table, nullptr).run(*copy);
  copy->copiedAt = coarseNow();
  return copy;
}

Snapshot::Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table)
    : Snapshot(db, table, copyTable(db, *table, nullptr)) {}

Snapshot::Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table,
                   std::shared_ptr<const TableCopy> copy)
    : table_(std::move(table)),
      path_(db.file().path()),
      format_(db.format()),
      layout_(&db.layout()),
      codepage_(std::make_unique<Codepage>(db.codepage().number())),
      copy_(std::move(copy)),
      decoder_(std::make_unique<RowDecoder>(
          *table_, format_, *layout_, *codepage_,
          [this](std::uint32_t page, std::span<std::uint8_t> out) {
            auto it = copy_->longPages.find(page);
            // Every page a value's chain reached when copied is held; reading follows the
            // same chain over the same bytes.
            if (it == copy_->longPages.end())
              throw Corrupt(tr_("a long value points past the end of the file"));
            std::memcpy(out.data(), it->second.get(), layout_->pageSize);
          },
          copy_->filePages, readComplexValues(db, *table_))) {}

Snapshot::~Snapshot() = default;

ByteView Snapshot::storedRow(std::size_t row) const {
  return rowOf(*copy_, row, layout_->pageSize, lastPage_);
}

const Snapshot::Written* Snapshot::written(std::size_t row) const {
  if (row >= copy_->storedRows) return &appended_[row - copy_->storedRows];
  if (replaced_.empty()) return nullptr;
  auto it = replaced_.find(row);
  return it == replaced_.end() ? nullptr : &it->second;
}

std::uint32_t Snapshot::locator(std::size_t row) const {
  if (const Written* w = written(row)) return w->locator;
  std::size_t slot = 0;
  const TableCopy::Page* page = nullptr;
  guardedFile(path_, [&] { rowOf(*copy_, row, layout_->pageSize, lastPage_, &slot, &page); });
  return (page->number << 8) | static_cast<std::uint32_t>(slot);
}

void Snapshot::readRow(std::size_t row, RowSink& sink) const {
  if (const Written* w = written(row)) {
    send(w->values, table_->def.columns, sink);
    return;
  }
  guardedFile(path_, [&] { decoder_->decode(storedRow(row), sink); });
}

void Snapshot::values(std::size_t row, std::vector<Value>& out) const {
  out.assign(table_->def.columns.size(), Value());
  ValuesSink sink(out);
  readRow(row, sink);
}

std::vector<Value> Snapshot::values(std::size_t row) const {
  std::vector<Value> out;
  values(row, out);
  return out;
}

void Snapshot::replaceRow(std::size_t row, const std::vector<Value>& values,
                          std::uint32_t locator) {
  if (row >= copy_->storedRows)
    appended_[row - copy_->storedRows] = {locator, values};
  else
    replaced_[row] = {locator, values};
}

std::size_t Snapshot::appendRow(const std::vector<Value>& values, std::uint32_t locator) {
  appended_.push_back({locator, values});
  return size() - 1;
}

std::size_t Snapshot::memoryBytes() const {
  std::size_t bytes = copy_->memoryBytes(layout_->pageSize);
  auto held = [](const Written& w) {
    std::size_t n = w.values.capacity() * sizeof(Value);
    for (const Value& v : w.values) {
      if (const std::string* s = v.as<std::string>()) n += s->capacity();
      if (const Bytes* b = v.as<Bytes>()) n += b->data.capacity();
    }
    return n;
  };
  for (const auto& [row, w] : replaced_) bytes += held(w);
  for (const Written& w : appended_) bytes += held(w);
  return bytes;
}

std::size_t Snapshot::pageBytes() const {
  return (copy_->tablePages + copy_->longPages.size()) * layout_->pageSize;
}

std::unique_ptr<Snapshot> readSnapshot(const DatabaseImpl& db,
                                       std::shared_ptr<const StoredTable> table) {
  return std::make_unique<Snapshot>(db, std::move(table));
}

}  // namespace mdb
