/*
 * Copies a table's live rows out of the file in their stored form and decodes a row only when it
 * is asked for. Construction copies the data pages first and then walks the copied rows to collect
 * the pages of their long values, so later reads need no file access. Rows are numbered by
 * counting live rows in page order, with appended rows after them. A read first looks for values
 * written through this snapshot and falls back to the copied bytes. The recordset puts a cursor
 * and a one-row cache on top, and changes the snapshot only after the file has been written.
 */
#include "mdb/snapshot.h"

#include <algorithm>
#include <cstring>

#include "mdb/database.h"
#include "mdb/database_impl.h"
#include "mdb/error.h"
#include "mdb/long_value.h"
#include "mdb/page.h"
#include "mdb/scan.h"
#include "mdb/writer.h"

namespace mdb {
namespace {

// A copied data page in store_, from Page::at (P = page size, n = slot entries):
//   0       2n       the page's slot table as stored (offsets and flags)
//   2n      P - s    the page's bytes from s = Page::rowsStart, the lowest start of a live
//                    row, to the page's end: every live row, moved rows' pointers included
// The page header and the free space between the slot table and the rows are left out.

// Rows are addressed by an 8-bit slot number; more slots cannot be real.
constexpr std::size_t kMaxRowsPerPage = 256;
// Pages read with one call while copying: consecutive pages are the common case.
constexpr std::size_t kRunPages = 32;

// Entries are little-endian: bytes 0x34 0x12 give 0x1234. The result still carries the flag bits,
// so callers mask it before using it as an offset.
std::uint16_t slotEntry(const std::uint8_t* table, std::size_t slot) {
  return static_cast<std::uint16_t>(table[2 * slot] | (table[2 * slot + 1] << 8));
}

bool isText(Kind k) {
  return k == Kind::Text || k == Kind::Memo;
}
// Memo passes this test and isText: it is text, but stored as a long value.
bool isLong(Kind k) {
  return k == Kind::Memo || k == Kind::Ole;
}

// Hands a row held as values to a sink.
void send(const std::vector<Value>& values, const std::vector<Column>& columns, RowSink& sink) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A row with fewer values than columns gives null for the rest. The reference keeps the
    // temporary alive to the end of the loop body, so `text` stays valid during the call.
    const Value& v = c < values.size() ? values[c] : Value();
    const std::string* text = v.as<std::string>();
    if (v.isNull())
      sink.null(c);
    else if (text && isText(columns[c].kind))
      sink.text(c, *text);
    else
      sink.value(c, v);
  }
}

// Collects a row as values.
class ValuesSink : public RowSink {
 public:
  // `out` must already have one element per column, because the sink assigns by position and never
  // grows it.
  explicit ValuesSink(std::vector<Value>& out) : out_(out) {}
  void null(std::size_t column) override { out_[column] = Value(); }
  void text(std::size_t column, std::string_view utf8) override {
    out_[column] = Value(std::string(utf8));
  }
  void value(std::size_t column, const Value& v) override { out_[column] = v; }

 private:
  std::vector<Value>& out_;
};

}  // namespace

Snapshot::Snapshot(const DatabaseImpl& db, std::shared_ptr<const StoredTable> table)
    : table_(std::move(table)),
      path_(db.file().path()),
      format_(db.format()),
      layout_(&db.layout()),
      codepage_(std::make_unique<Codepage>(db.codepage().number())),
      filePages_(db.pageCount()) {
  // The order matters: copyLongValues walks the rows that copyPages stored, and the reader made
  // last serves only pages already in longPages_. That reader captures `this`, so the snapshot
  // must stay at one address.
  copyPages(db);
  copyLongValues(db);
  longValues_ = std::make_unique<LongValueReader>(
      [this](std::uint32_t page, std::span<std::uint8_t> out) {
        auto it = longPages_.find(page);
        // Every page a value's chain reached when copied is held; reading follows the same
        // chain over the same bytes.
        if (it == longPages_.end()) throw Corrupt("a long value points past the end of the file");
        std::memcpy(out.data(), it->second.get(), layout_->pageSize);
      },
      filePages_, *layout_);
}

Snapshot::~Snapshot() = default;

void Snapshot::copyPages(const DatabaseImpl& db) {
  const fmt::Layout& L = *layout_;
  const std::size_t P = L.pageSize;
  const std::vector<std::uint32_t> numbers = db.tablePages(*table_);
  // Room for every page whole; what the left-out free space saves is given back below.
  store_.reset(
      static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, numbers.size() * P))));
  // The size asked for is at least 1, since malloc(0) may return null and an empty table would
  // then look like exhausted memory.
  if (!store_) throw std::bad_alloc();
  pages_.reserve(numbers.size());
  std::vector<std::uint8_t> run(kRunPages * P), moved(P);

  for (std::size_t i = 0; i < numbers.size();) {
    // Extends the run while page numbers are consecutive: 5, 6, 7, 9 gives one read of three
    // pages, then one of a single page. Checking the run's last page against the file's end covers
    // the earlier ones, which are lower.
    std::size_t n = 1;
    while (n < kRunPages && i + n < numbers.size() && numbers[i + n] == numbers[i] + n) ++n;
    if (!db.hasPage(numbers[i + n - 1]))
      throw Corrupt("a page number lies past the end of the file");
    db.file().readAt(static_cast<std::uint64_t>(numbers[i]) * P, {run.data(), n * P});
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t number = numbers[i + k];
      const std::span<const std::uint8_t> page(run.data() + k * P, P);
      DataPage dp(page, L);
      // A listed page that is not a data page of this table is passed over and does not count in
      // tablePages_.
      if (dp.type() != fmt::kPageData || dp.owner() != table_->def.definitionPage) continue;
      ++tablePages_;
      const std::size_t slots = dp.rowCount();
      if (slots > kMaxRowsPerPage)
        throw Corrupt("a data page holds more rows than can be addressed");
      const std::size_t firstRow = storedRows_;
      std::size_t rowsStart = P;
      // Stays true while every slot is a live row held in place. Row k of the page is then slot k,
      // and find needs no walk over the slot table.
      bool dense = true;
      for (std::size_t s = 0; s < slots; ++s) {
        const RowSlot slot = dp.slot(s);  // a live row outside the page throws here
        if (slot.deleted()) {
          dense = false;
          continue;
        }
        rowsStart = std::min(rowsStart, slot.start);
        if (slot.lookup()) {
          dense = false;
          ByteView pointer = dp.row(s);
          pointer.need(0, 4);
          std::uint8_t copy[4];
          std::memcpy(copy, pointer.data(), 4);
          ByteView target = followMoved(db, ByteView(copy, 4), moved);
          // The record is made before the bytes are appended, so moved_.size() is where they will
          // begin: with 120 bytes held and a target of 40, it stores 120 and 40. Rows are met in
          // ascending order, which keeps movedRows_ sorted for the binary search in storedRow.
          movedRows_.push_back({static_cast<std::uint32_t>(storedRows_),
                                static_cast<std::uint32_t>(moved_.size()),
                                static_cast<std::uint32_t>(target.size())});
          moved_.append(reinterpret_cast<const char*>(target.data()), target.size());
        }
        ++storedRows_;
      }
      // Skipping such pages also keeps firstRow strictly ascending in pages_.
      if (storedRows_ == firstRow) continue;  // no live rows: nothing to keep
      // With 4096-byte pages, 3 slots and the lowest live row at 3800, this keeps 6 + 296 = 302
      // bytes. Deleted slots keep their entries, because a row's end is read from the slot before
      // it.
      const std::size_t table = 2 * slots, area = P - rowsStart;
      std::uint8_t* to = store_.get() + storeUsed_;
      std::memcpy(to, page.data() + L.dataRowOffsets, table);
      std::memcpy(to + table, page.data() + rowsStart, area);
      pages_.push_back({number, static_cast<std::uint32_t>(firstRow), storeUsed_,
                        static_cast<std::uint16_t>(slots), static_cast<std::uint16_t>(rowsStart),
                        dense});
      storeUsed_ += table + area;
    }
    i += n;
  }
  // Shrinking in place: the pages left unused were never touched.
  if (auto* shrunk = static_cast<std::uint8_t*>(
          std::realloc(store_.get(), std::max<std::size_t>(1, storeUsed_)))) {
    (void)store_.release();
    // realloc has already taken over the old block, so it is released, not freed again. The block
    // may have moved; pages_ holds offsets, not pointers, and stays valid. If realloc fails, the
    // old block remains in use.
    store_.reset(shrunk);
  }
  pages_.shrink_to_fit();
  moved_.shrink_to_fit();
}

void Snapshot::copyLongValues(const DatabaseImpl& db) {
  const auto& cols = table_->def.columns;
  if (std::none_of(cols.begin(), cols.end(), [](const Column& c) { return isLong(c.kind); }))
    return;
  // Long values live on pages of their own: follow every value's chain now, under the
  // lock, and keep each page it reaches. A broken chain stops here quietly; reading the
  // row follows the same chain over the same bytes and reports it then.
  const std::size_t P = layout_->pageSize;
  // Run for its side effect: each page the reader asks for is added to longPages_ once, while the
  // assembled value in scratch is dropped.
  LongValueReader reader(
      [&](std::uint32_t page, std::span<std::uint8_t> out) {
        auto it = longPages_.find(page);
        if (it == longPages_.end()) {
          auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(P);
          // The page is read before it enters the map, so a failed read leaves no unfilled entry
          // behind.
          db.readPage(page, {copy.get(), P});
          it = longPages_.emplace(page, std::move(copy)).first;
        }
        std::memcpy(out.data(), it->second.get(), P);
      },
      filePages_, *layout_);
  std::vector<Field> fields;
  std::vector<std::uint8_t> scratch;
  for (std::size_t row = 0; row < storedRows_; ++row) {
    // The try is per row: a broken value ends the walk of its own row, and the following rows are
    // still collected. Errors other than Corrupt pass through and end the copy.
    try {
      splitRow(*table_, *layout_, storedRow(row), fields);
      for (std::size_t c = 0; c < cols.size(); ++c)
        if (isLong(cols[c].kind) && !fields[c].null) reader.read(fields[c].bytes, scratch);
    } catch (const Corrupt&) {
    }
  }
}

// REQUIRES: row < storedRows_. The page wanted is the one before the first whose firstRow exceeds
// `row`: with firstRow 0, 10 and 25, row 12 lies in the second page with k = 2. If slot 1 of that
// page is deleted, the walk counts slots 0, 2 and 3 and returns slot 3.
Snapshot::Slot Snapshot::find(std::size_t row) const {
  auto it = std::upper_bound(pages_.begin(), pages_.end(), row,
                             [](std::size_t r, const Page& p) { return r < p.firstRow; });
  const Page& page = *(it - 1);
  std::size_t k = row - page.firstRow;
  if (page.dense) return {&page, k};
  const std::uint8_t* table = store_.get() + page.at;
  for (std::size_t s = 0; s < page.slots; ++s) {
    if (slotEntry(table, s) & fmt::kRowDeleted) continue;
    if (k-- == 0) return {&page, s};
  }
  throw Corrupt("a row of the snapshot is missing");  // counted when copied: cannot happen
}

ByteView Snapshot::storedRow(std::size_t row) const {
  const Slot at = find(row);
  const Page& page = *at.page;
  const std::uint8_t* table = store_.get() + page.at;
  const std::uint16_t entry = slotEntry(table, at.slot);
  if (entry & fmt::kRowLookup) {
    // Always finds an exact match, since each slot with the lookup flag got its record when
    // copied.
    auto it = std::lower_bound(movedRows_.begin(), movedRows_.end(), row,
                               [](const Moved& m, std::size_t r) { return m.row < r; });
    return ByteView(reinterpret_cast<const std::uint8_t*>(moved_.data()) + it->at, it->size);
  }
  // Bounds as DataPage gives them, checked for every live row when copied.
  const std::size_t start = entry & fmt::kRowOffsetMask;
  // Rows are packed from the page's end downwards, so a row ends where the slot before it starts,
  // even if that one is deleted. With slot 0 at 4000 and slot 1 at 3900, row 1 has 100 bytes.
  const std::size_t end =
      at.slot == 0 ? layout_->pageSize : (slotEntry(table, at.slot - 1) & fmt::kRowOffsetMask);
  // Turns a page offset into a place in the copy: past the slot table, then the distance from
  // rowsStart. With 3 slots, rowsStart 3800 and start 3900, that is 6 + 100 = 106.
  return ByteView(table + 2 * page.slots + (start - page.rowsStart), end - start);
}

// Null means the copied bytes are still the row's current state. The pointer is for immediate use,
// as replaceRow may overwrite the entry behind it.
const Snapshot::Written* Snapshot::written(std::size_t row) const {
  if (row >= storedRows_) return &appended_[row - storedRows_];
  if (replaced_.empty()) return nullptr;
  auto it = replaced_.find(row);
  return it == replaced_.end() ? nullptr : &it->second;
}

std::uint32_t Snapshot::locator(std::size_t row) const {
  if (const Written* w = written(row)) return w->locator;
  const Slot at = find(row);
  // Page 5, slot 3 gives 5 * 256 + 3 = 1283. For a moved row this is the slot that holds the
  // pointer, not the place it leads to.
  return (at.page->number << 8) | static_cast<std::uint32_t>(at.slot);
}

// Works in the shared members fields_, text_ and scratch_ although it is const, so one snapshot
// must not decode two rows at the same time, nor may a sink start another read from within a call.
void Snapshot::decode(std::size_t row, RowSink& sink) const {
  const auto& cols = table_->def.columns;
  splitRow(*table_, *layout_, storedRow(row), fields_);
  for (std::size_t c = 0; c < cols.size(); ++c) {
    const Column& col = cols[c];
    const Field& f = fields_[c];
    // Tested before null: a Boolean's bit in the null mask is its value, so it is never handed on
    // as null.
    if (col.kind == Kind::Boolean) {
      sink.value(c, Value(f.flag));
      continue;
    }
    if (f.null) {
      sink.null(c);
      continue;
    }
    switch (col.kind) {
      case Kind::Text:
        text_.clear();
        appendText(f.bytes.span(), format_, codepage_.get(), text_);
        sink.text(c, text_);
        break;
      case Kind::Memo:
        longValues_->read(f.bytes, scratch_);
        // appendText adds to what is there, so the buffer is emptied first; its capacity is kept
        // for the next text.
        text_.clear();
        appendText(scratch_, format_, codepage_.get(), text_);
        sink.text(c, text_);
        break;
      case Kind::Ole:
        longValues_->read(f.bytes, scratch_);
        sink.value(c, Value(Bytes{scratch_}));
        break;
      default:
        sink.value(c, decodeInline(col.kind, f.bytes, col.scale, format_, *codepage_));
    }
  }
}

void Snapshot::readRow(std::size_t row, RowSink& sink) const {
  if (const Written* w = written(row)) {
    send(w->values, table_->def.columns, sink);
    return;
  }
  // Columns go to the sink as they are decoded, so if a later one throws, the sink has already
  // received the earlier ones.
  guardedFile(path_, [&] { decode(row, sink); });
}

void Snapshot::values(std::size_t row, std::vector<Value>& out) const {
  // Gives the sink its elements and clears what an earlier row left in a reused vector.
  out.assign(table_->def.columns.size(), Value());
  ValuesSink sink(out);
  readRow(row, sink);
}

std::vector<Value> Snapshot::values(std::size_t row) const {
  std::vector<Value> out;
  values(row, out);
  return out;
}

// The copied bytes stay as they are; the entry in replaced_ hides them from then on. An appended
// row is overwritten in place and keeps its number.
void Snapshot::replaceRow(std::size_t row, const std::vector<Value>& values,
                          std::uint32_t locator) {
  if (row >= storedRows_)
    appended_[row - storedRows_] = {locator, values};
  else
    replaced_[row] = {locator, values};
}

std::size_t Snapshot::appendRow(const std::vector<Value>& values, std::uint32_t locator) {
  appended_.push_back({locator, values});
  return size() - 1;
}

// An estimate: two pointers stand for the map's cost per long value page, and strings and byte
// values count by capacity, not by length.
std::size_t Snapshot::memoryBytes() const {
  std::size_t bytes = storeUsed_ + pages_.capacity() * sizeof(Page) + moved_.capacity() +
                      movedRows_.capacity() * sizeof(Moved) +
                      longPages_.size() * (layout_->pageSize + 2 * sizeof(void*));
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
  return (tablePages_ + longPages_.size()) * layout_->pageSize;
}

std::unique_ptr<Snapshot> readSnapshot(const DatabaseImpl& db,
                                       std::shared_ptr<const StoredTable> table) {
  return std::make_unique<Snapshot>(db, std::move(table));
}

SnapshotRecordset::SnapshotRecordset(std::shared_ptr<Database> db, std::unique_ptr<Snapshot> rows)
    : db_(std::move(db)), rows_(std::move(rows)) {}

void SnapshotRecordset::moveFirst() {
  pos_ = 0;
}
void SnapshotRecordset::moveLast() {
  // pos_ runs from -1, before the first row, to size(), after the last. With 3 rows this gives 2,
  // and moveNext then 3. An empty snapshot stays at 0, which is also its end.
  pos_ = rows_->size() == 0 ? 0 : static_cast<std::ptrdiff_t>(rows_->size()) - 1;
}
void SnapshotRecordset::moveNext() {
  if (!eof()) ++pos_;
}
void SnapshotRecordset::movePrior() {
  if (rows_->size() == 0) return;
  if (pos_ >= 0) --pos_;
}

// Guards the casts of pos_ to an unsigned row number: -1 would become a huge one.
void SnapshotRecordset::requireRow() const {
  if (bof() || eof())
    throw Error(
        "Either BOF or EOF is True, or the current record has been deleted. Requested "
        "operation requires a current record.");
}

Bookmark SnapshotRecordset::bookmark() const {
  requireRow();
  return static_cast<Bookmark>(pos_);
}

void SnapshotRecordset::moveTo(Bookmark bookmark) {
  if (bookmark >= rows_->size()) throw Error("The bookmark is not valid.");
  pos_ = static_cast<std::ptrdiff_t>(bookmark);
}

const std::vector<Value>& SnapshotRecordset::current() const {
  if (cachedRow_ != pos_) {
    // Cleared before decoding, so if that throws, a half-filled cached_ is not taken for a row.
    // The returned reference shows other values once another row is fetched.
    cachedRow_ = -1;
    rows_->values(static_cast<std::size_t>(pos_), cached_);
    cachedRow_ = pos_;
  }
  return cached_;
}

Value SnapshotRecordset::value(std::size_t column) const {
  requireRow();
  if (column >= columns().size()) throw Error("Item cannot be found in the collection.");
  return current()[column];
}

void SnapshotRecordset::readRow(RowSink& sink) const {
  requireRow();
  rows_->readRow(static_cast<std::size_t>(pos_), sink);
}

bool SnapshotRecordset::canUpdate() const {
  return !db_->readOnly();
}

void SnapshotRecordset::checkAssignments(const std::vector<Assignment>& assignments) const {
  if (!canUpdate()) throw Error("Cannot update. Database or object is read-only.");
  // Every assignment is checked before anything is written, so a bad one late in the list leaves
  // the file untouched.
  for (const Assignment& a : assignments) {
    if (a.column >= columns().size()) throw Error("Item cannot be found in the collection.");
    const Column& c = columns()[a.column];
    if (!c.updatable) throw Error("Field '" + c.name + "' cannot be updated.");
  }
}

void SnapshotRecordset::update(const std::vector<Assignment>& assignments) {
  requireRow();
  checkAssignments(assignments);
  auto row = static_cast<std::size_t>(pos_);
  // A copy of what the snapshot holds, not a fresh read: it is what the writer gets to compare
  // with the file.
  const std::vector<Value> old = current();
  WrittenRow written =
      updateRow(db_->impl(), rows_->table(), rows_->locator(row), old, assignments);
  // Reached only if the write succeeded; otherwise the snapshot and the cache keep the old row.
  // The new locator is stored for the next update.
  rows_->replaceRow(row, written.values, written.locator);
  // The cursor has not moved, so without this current() would go on returning the old values.
  cachedRow_ = -1;
}

void SnapshotRecordset::append(const std::vector<Assignment>& assignments) {
  checkAssignments(assignments);
  WrittenRow written = appendRow(db_->impl(), rows_->table(), assignments);
  // Needs no current row beforehand and works on an empty snapshot. The cache can stay, because
  // the new row's number was never in use before.
  pos_ = static_cast<std::ptrdiff_t>(rows_->appendRow(written.values, written.locator));
}

}  // namespace mdb
