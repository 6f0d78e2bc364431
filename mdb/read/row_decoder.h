#pragma once
// Decoding a table's stored rows into a RowSink: the column loop shared by the snapshot and
// by reading a table straight from its pages.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/format/bytes.h"
#include "mdb/format/long_value.h"
#include "mdb/format/row.h"
#include "mdb/format/table_def.h"
#include "mdb/rows.h"

namespace mdb {

class Codepage;
struct ComplexValues;

// Collects a row as values, one for each column. REQUIRES: `out` has a place for each.
class ValuesSink : public RowSink {
 public:
  explicit ValuesSink(std::vector<Value>& out) : out_(out) {}
  void null(std::size_t column) override { out_[column] = Value(); }
  void text(std::size_t column, std::string_view utf8) override {
    out_[column] = Value(std::string(utf8));
  }
  void value(std::size_t column, const Value& v) override { out_[column] = v; }

 private:
  std::vector<Value>& out_;
};

// Decodes rows of one table. Not reentrant: one row at a time.
// REQUIRES: `table`, `layout` and `codepage` outlive the decoder.
class RowDecoder {
 public:
  // `longPages` reads the pages long values live on; `complex` holds the values of the
  // table's complex columns (read/complex.h), which read as null without it.
  RowDecoder(const StoredTable& table, Format format, const fmt::Layout& layout,
             const Codepage& codepage, const PageReader& longPages, std::uint32_t filePages,
             std::shared_ptr<const ComplexValues> complex = nullptr);
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // Hands every column of the stored row `row` to `sink`, text written in place where the
  // sink offers room. Throws Corrupt when the row's bytes do not hold together.
  void decode(ByteView row, RowSink& sink);

 private:
  enum class Action : std::uint8_t { Flag, Text, Memo, Ole, Other, Calculated, Complex };
  struct ColumnPlan {  // where a column lives and how it is handed on, worked out once
    Action action;
    bool variable;         // in the variable part, else at a fixed offset
    std::uint16_t number;  // bit in the null mask
    std::uint16_t index;   // variable: entry in the offset table
    std::size_t at;        // fixed: from the row start
    std::size_t size;      // fixed: bytes
  };
  void other(std::size_t c, ByteView bytes, RowSink& sink);
  void calculated(std::size_t c, ByteView bytes, RowSink& sink);
  void complex(std::size_t c, ByteView bytes, RowSink& sink);

  const StoredTable& table_;
  Format format_;
  const Codepage& codepage_;
  std::size_t width_;  // the layout's rowCountSize
  bool hasVar_;        // the table has variable columns
  std::vector<ColumnPlan> plan_;
  LongValueReader longValues_;
  std::shared_ptr<const ComplexValues> complex_;
  std::string text_;                   // text for sinks that take no room
  std::vector<std::uint8_t> scratch_;  // long values
};

}  // namespace mdb
