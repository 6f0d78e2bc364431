#pragma once
// Appending and updating rows of one table within one write, indexes and maps included.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdb/value.h"
#include "mdb/write/pages.h"
#include "mdb/write/table.h"

namespace mdb::wr {

struct Assigned {
  std::size_t column;  // position in the table's def.columns
  Value value;
};

// One table's writes within one Pages. Row count, auto-number and maps are written back
// by finish().
class TableWriter {
 public:
  TableWriter(Pages& pages, StoredTable& table);
  ~TableWriter();

  // Appends a row; auto-number columns take the next value, or with `keepAutoNumbers` the
  // value given, the table's counter moving past it. Returns the row's place and fills
  // `stored` with every column's value as written (by column position).
  RowPointer append(const std::vector<Assigned>& values, std::vector<Value>* stored = nullptr,
                    bool keepAutoNumbers = false);
  // Writes `values` into the row at `at` if the columns in `expected` still hold those
  // values; otherwise throws Error (Changed) and changes nothing. Fills `stored` with every
  // column's value as now stored.
  void update(RowPointer at, const std::vector<Assigned>& expected,
              const std::vector<Assigned>& values, std::vector<Value>* stored = nullptr);
  void finish();  // row count, auto-number, maps into the pages
  // The rows appended or changed, in order: what a write whose outcome is in doubt looks
  // for again (WriteTransaction::commit).
  const std::vector<RowPointer>& rowsWritten() const { return written_; }

 private:
  std::vector<Value> rowValues(const RawRow& row);
  // `given` (by column position) as `row`, built from it, stores them.
  std::vector<Value> storedValues(const RawRow& row, std::vector<Value> given);
  ByteVec encodeLong(std::size_t column, const Value& v, std::size_t inlineLimit);
  void freeLong(const ByteVec& field);
  RowPointer placeRow(const ByteVec& bytes, std::uint16_t flags);
  void indexInsert(const RealIndex& index, ByteVec entry);
  void indexRemove(const RealIndex& index, const ByteVec& entry);
  ByteVec lastOf(std::uint32_t indexPage);
  std::vector<std::pair<ByteVec, std::uint32_t>> split(std::uint32_t indexPage, bool isRoot,
                                                       bool atEnd);
  void checkIndexable(const std::vector<Value>& values);
  // Throws the refusal of a write whose key `index` cannot hold (`why`, from indexKey).
  [[noreturn]] void refuseIndex(const RealIndex& index, const std::string& why) const;

  std::size_t leastRow();  // bytes of the smallest row the table can hold

  Pages& pages_;
  StoredTable& table_;
  const Codepage* cp_;  // the write's own (Pages::codepage)
  bool changed_ = false;
  std::vector<std::uint32_t> newKeys_;  // per index: keys it did not hold before
  std::size_t leastRow_ = 0;
  std::vector<RowPointer> written_;
};

}  // namespace mdb::wr
