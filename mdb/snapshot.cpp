#include "mdb/snapshot.h"

#include <algorithm>
#include <cstring>

#include "mdb/database.h"
#include "mdb/database_impl.h"
#include "mdb/error.h"
#include "mdb/long_value.h"
#include "mdb/row.h"
#include "mdb/scan.h"
#include "mdb/writer.h"

namespace mdb {
namespace {

// Row encoding in a block: ceil(columns / 8) bytes of null bits (set = null), then
// each non-null column: Boolean 1 byte; Byte, Integer, Long 4 bytes; Single 4 bytes;
// Currency, Double, DateTime 8 bytes; all others a base-128 length then the bytes
// (text as UTF-8).
enum class Enc { Bool, Int, Float, Fixed8, Var };

Enc encodingOf(Kind k) {
  switch (k) {
    case Kind::Boolean:
      return Enc::Bool;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
      return Enc::Int;
    case Kind::Single:
      return Enc::Float;
    case Kind::Currency:
    case Kind::Double:
    case Kind::DateTime:
      return Enc::Fixed8;
    default:
      return Enc::Var;
  }
}

std::size_t readLength(const char*& p) {
  std::size_t n = 0;
  int shift = 0;
  for (;;) {
    auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return n;
    shift += 7;
  }
}

}  // namespace

Snapshot::Snapshot(std::shared_ptr<const StoredTable> table)
    : table_(std::move(table)),
      columns_(table_->def.columns.size()),
      nullBytes_((columns_ + 7) / 8) {}

void Snapshot::beginRow(std::uint32_t locator) {
  row_.assign(nullBytes_, '\0');
  locators_.push_back(locator);
}
void Snapshot::addNull(std::size_t column) {
  row_[column / 8] = static_cast<char>(row_[column / 8] | (1 << (column % 8)));
}
void Snapshot::addBool(bool v) {
  row_.push_back(v ? 1 : 0);
}
void Snapshot::addInt(std::int32_t v) {
  row_.append(reinterpret_cast<const char*>(&v), 4);
}
void Snapshot::addFloat(float v) {
  row_.append(reinterpret_cast<const char*>(&v), 4);
}
void Snapshot::addFixed8(std::uint64_t bits) {
  row_.append(reinterpret_cast<const char*>(&bits), 8);
}
void Snapshot::addBytes(const void* data, std::size_t size) {
  std::size_t n = size;
  do {
    auto b = static_cast<char>(n & 0x7F);
    n >>= 7;
    row_.push_back(static_cast<char>(b | (n ? 0x80 : 0)));
  } while (n);
  row_.append(static_cast<const char*>(data), size);
}

void Snapshot::endRow() {
  offsets_.push_back(place(row_));
}

std::uint64_t Snapshot::place(const std::string& row) {
  // Rows go into fixed blocks that never move; a row that does not fit the last block
  // starts a new one (a block of its own when it is larger than a block).
  if (blocks_.empty() || kBlock - blockUsed_ < row.size()) {
    std::size_t size = std::max(kBlock, row.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    blockSizes_ += size;
    blockUsed_ = 0;
  }
  std::memcpy(blocks_.back().get() + blockUsed_, row.data(), row.size());
  std::uint64_t at = (static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | blockUsed_;
  blockUsed_ += row.size();
  if (blockUsed_ > kBlock) blockUsed_ = kBlock;  // an oversized block takes no more rows
  return at;
}

void Snapshot::reserve(std::size_t rows) {
  offsets_.reserve(rows);
  locators_.reserve(rows);
}

void Snapshot::shrink() {
  offsets_.shrink_to_fit();
  locators_.shrink_to_fit();
  row_.clear();
  row_.shrink_to_fit();
}

std::size_t Snapshot::memoryBytes() const {
  return blockSizes_ + blocks_.capacity() * sizeof(blocks_[0]) +
         offsets_.capacity() * sizeof(std::uint64_t) + locators_.capacity() * sizeof(std::uint32_t);
}

std::size_t Snapshot::skip(Kind kind, const char* p) const {
  switch (encodingOf(kind)) {
    case Enc::Bool:
      return 1;
    case Enc::Int:
    case Enc::Float:
      return 4;
    case Enc::Fixed8:
      return 8;
    case Enc::Var: {
      const char* q = p;
      std::size_t n = readLength(q);
      return static_cast<std::size_t>(q - p) + n;
    }
  }
  return 0;
}

void Snapshot::columnOffsets(std::size_t row, std::vector<std::uint32_t>& out) const {
  const char* nulls = rowStart(row);
  const char* p = nulls + nullBytes_;
  const auto& cols = table_->def.columns;
  out.resize(columns_);
  for (std::size_t c = 0; c < columns_; ++c) {
    if ((nulls[c / 8] >> (c % 8)) & 1) {
      out[c] = kNull;
      continue;
    }
    out[c] = static_cast<std::uint32_t>(p - nulls);
    p += skip(cols[c].kind, p);
  }
}

Value Snapshot::value(std::size_t row, std::size_t column) const {
  const char* nulls = rowStart(row);
  const char* p = nulls + nullBytes_;
  const auto& cols = table_->def.columns;
  auto isNull = [&](std::size_t c) { return (nulls[c / 8] >> (c % 8)) & 1; };
  for (std::size_t c = 0; c < column; ++c)
    if (!isNull(c)) p += skip(cols[c].kind, p);
  if (isNull(column)) return Value();
  return valueAt(row, column, static_cast<std::uint32_t>(p - nulls));
}

Value Snapshot::valueAt(std::size_t row, std::size_t column, std::uint32_t offset) const {
  if (offset == kNull) return Value();
  const char* p = rowStart(row) + offset;
  Kind kind = table_->def.columns[column].kind;
  switch (encodingOf(kind)) {
    case Enc::Bool:
      return Value(*p != 0);
    case Enc::Int: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return Value(std::int64_t{v});
    }
    case Enc::Float: {
      float v;
      std::memcpy(&v, p, 4);
      return Value(singleToDouble(v));
    }
    case Enc::Fixed8: {
      std::uint64_t bits;
      std::memcpy(&bits, p, 8);
      if (kind == Kind::Currency) return Value(Currency{static_cast<std::int64_t>(bits)});
      double d;
      std::memcpy(&d, &bits, 8);
      if (kind == Kind::DateTime) return Value(DateTime{d});
      return Value(d);
    }
    case Enc::Var: {
      std::size_t n = readLength(p);
      if (kind == Kind::Binary || kind == Kind::Ole)
        return Value(Bytes{{reinterpret_cast<const std::uint8_t*>(p),
                            reinterpret_cast<const std::uint8_t*>(p) + n}});
      return Value(std::string(p, n));
    }
  }
  return Value();
}

std::vector<Value> Snapshot::values(std::size_t row) const {
  std::vector<Value> out;
  out.reserve(columns_);
  for (std::size_t c = 0; c < columns_; ++c) out.push_back(value(row, c));
  return out;
}

void Snapshot::addValue(const Value& v, Kind kind) {
  struct V {
    Snapshot& s;
    Kind kind;
    void operator()(std::monostate) {}
    void operator()(bool b) {
      if (kind == Kind::Boolean)
        s.addBool(b);
      else
        (*this)(std::int64_t{b});
    }
    void operator()(std::int64_t i) {
      switch (encodingOf(kind)) {
        case Enc::Bool:
          s.addBool(i != 0);
          break;
        case Enc::Int:
          s.addInt(static_cast<std::int32_t>(i));
          break;
        case Enc::Float:
          s.addFloat(static_cast<float>(i));
          break;
        case Enc::Fixed8:
          if (kind == Kind::Currency)
            s.addFixed8(static_cast<std::uint64_t>(i * 10000));
          else
            (*this)(static_cast<double>(i));
          break;
        case Enc::Var: {
          std::string t = std::to_string(i);
          s.addBytes(t.data(), t.size());
        }
      }
    }
    void operator()(double d) {
      switch (encodingOf(kind)) {
        case Enc::Bool:
          s.addBool(d != 0);
          break;
        case Enc::Int:
          s.addInt(static_cast<std::int32_t>(d));
          break;
        case Enc::Float:
          s.addFloat(static_cast<float>(d));
          break;
        case Enc::Fixed8: {
          std::uint64_t bits;
          if (kind == Kind::Currency) {
            bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(d * 10000));
          } else {
            std::memcpy(&bits, &d, 8);
          }
          s.addFixed8(bits);
          break;
        }
        case Enc::Var: {
          std::string t = Value(d).toText();
          s.addBytes(t.data(), t.size());
        }
      }
    }
    void operator()(const Currency& c) {
      if (kind == Kind::Currency)
        s.addFixed8(static_cast<std::uint64_t>(c.units));
      else
        (*this)(static_cast<double>(c.units) / 10000.0);
    }
    void operator()(const DateTime& t) { (*this)(t.days); }
    void operator()(const std::string& t) { s.addBytes(t.data(), t.size()); }
    void operator()(const Bytes& b) { s.addBytes(b.data.data(), b.data.size()); }
  };
  std::visit(V{*this, kind}, v.get());
}

std::size_t Snapshot::appendRow(const std::vector<Value>& values, std::uint32_t locator) {
  const auto& cols = table_->def.columns;
  beginRow(locator);
  for (std::size_t c = 0; c < columns_; ++c) {
    const Value& v = c < values.size() ? values[c] : Value();
    // A value the column's encoding cannot hold (text in a number column) is stored as
    // null rather than misread later.
    bool fits = !v.isNull() &&
                (encodingOf(cols[c].kind) == Enc::Var ? (v.as<std::string>() || v.as<Bytes>())
                                                      : !(v.as<std::string>() || v.as<Bytes>()));
    if (fits)
      addValue(v, cols[c].kind);
    else
      addNull(c);
  }
  endRow();
  return offsets_.size() - 1;
}

void Snapshot::replaceRow(std::size_t row, const std::vector<Value>& values,
                          std::uint32_t locator) {
  std::size_t at = appendRow(values, locator);
  offsets_[row] = offsets_[at];
  locators_[row] = locators_[at];
  offsets_.pop_back();
  locators_.pop_back();
}

std::unique_ptr<Snapshot> readSnapshot(const DatabaseImpl& db,
                                       std::shared_ptr<const StoredTable> table) {
  auto snap = std::make_unique<Snapshot>(table);
  const StoredTable& t = *table;
  LongValueReader longValues(db.pageReader(), db.pageCount(), db.layout());
  DecodeContext ctx{db.format(), db.codepage(), longValues, {}};
  std::vector<Field> fields;
  std::string text;
  // A page holds at most 256 rows: the stored row count is trusted only up to that.
  std::vector<std::uint32_t> pages = db.tablePages(t);
  snap->reserve(std::min<std::size_t>(t.def.rowCount, pages.size() * 256));
  scanRows(db, t, pages, [&](std::uint32_t locator, ByteView row) {
    splitRow(t, db.layout(), row, fields);
    snap->beginRow(locator);
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const Column& col = t.def.columns[c];
      const Field& f = fields[c];
      if (col.kind == Kind::Boolean) {
        snap->addBool(f.flag);
        continue;
      }
      if (f.null) {
        snap->addNull(c);
        continue;
      }
      const ByteView& b = f.bytes;
      switch (col.kind) {
        case Kind::Byte:
          snap->addInt(b.u8(0));
          break;
        case Kind::Integer:
          snap->addInt(static_cast<std::int16_t>(b.u16(0)));
          break;
        case Kind::Long:
          snap->addInt(static_cast<std::int32_t>(b.u32(0)));
          break;
        case Kind::Single: {
          float x;
          std::uint32_t bits = b.u32(0);
          std::memcpy(&x, &bits, 4);
          snap->addFloat(x);
          break;
        }
        case Kind::Currency:
        case Kind::Double:
        case Kind::DateTime:
          snap->addFixed8(b.u64(0));
          break;
        case Kind::Text:
          text.clear();
          appendText(ctx, t.places[c], b.span(), text);
          snap->addBytes(text.data(), text.size());
          break;
        case Kind::Memo:
          longValues.read(b, ctx.scratch);
          text.clear();
          appendText(ctx, t.places[c], ctx.scratch, text);
          snap->addBytes(text.data(), text.size());
          break;
        case Kind::Ole:
          longValues.read(b, ctx.scratch);
          snap->addBytes(ctx.scratch.data(), ctx.scratch.size());
          break;
        case Kind::Binary:
          snap->addBytes(b.data(), b.size());
          break;
        case Kind::ReplicationId: {
          std::string g = guidText(b);
          snap->addBytes(g.data(), g.size());
          break;
        }
        case Kind::Numeric: {
          std::string n = numericText(b, col.scale);
          snap->addBytes(n.data(), n.size());
          break;
        }
        case Kind::Boolean:
          break;
      }
    }
    snap->endRow();
  });
  snap->shrink();
  return snap;
}

SnapshotRecordset::SnapshotRecordset(std::shared_ptr<Database> db, std::unique_ptr<Snapshot> rows)
    : db_(std::move(db)), rows_(std::move(rows)) {}

void SnapshotRecordset::moveFirst() {
  pos_ = 0;
}
void SnapshotRecordset::moveLast() {
  pos_ = rows_->size() == 0 ? 0 : static_cast<std::ptrdiff_t>(rows_->size()) - 1;
}
void SnapshotRecordset::moveNext() {
  if (!eof()) ++pos_;
}
void SnapshotRecordset::movePrior() {
  if (rows_->size() == 0) return;
  if (pos_ >= 0) --pos_;
}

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

Value SnapshotRecordset::value(std::size_t column) const {
  requireRow();
  if (column >= columns().size()) throw Error("Item cannot be found in the collection.");
  auto row = static_cast<std::size_t>(pos_);
  if (cachedRow_ != pos_) {
    rows_->columnOffsets(row, cachedOffsets_);
    cachedRow_ = pos_;
  }
  return rows_->valueAt(row, column, cachedOffsets_[column]);
}

bool SnapshotRecordset::canUpdate() const {
  return !db_->readOnly();
}

void SnapshotRecordset::checkAssignments(const std::vector<Assignment>& assignments) const {
  if (!canUpdate()) throw Error("Cannot update. Database or object is read-only.");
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
  std::vector<Value> old = rows_->values(row);
  WrittenRow written =
      updateRow(db_->impl(), rows_->table(), rows_->locator(row), old, assignments);
  rows_->replaceRow(row, written.values, written.locator);
  cachedRow_ = -1;
}

void SnapshotRecordset::append(const std::vector<Assignment>& assignments) {
  checkAssignments(assignments);
  WrittenRow written = appendRow(db_->impl(), rows_->table(), assignments);
  pos_ = static_cast<std::ptrdiff_t>(rows_->appendRow(written.values, written.locator));
}

}  // namespace mdb
