#include "tools/examdb/io/csv/csv_export.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/examdb/io/csv/csv.h"

namespace examdb {
namespace {

// Writes a table as CSV: a header row of column names, then each row, text straight from
// the decoder.
class CsvTableSink : public mdb::TableSink {
 public:
  explicit CsvTableSink(CsvWriter& csv) : csv_(csv) {}
  void start(const mdb::TableDef& table) override {
    columns_ = table.columns;
    for (const mdb::Column& c : columns_) csv_.text(c.name);
    csv_.endRow();
  }
  void endRow() override {
    csv_.endRow();
    ++rows_;
  }
  std::size_t rows() const { return rows_; }
  void null(std::size_t) override { csv_.null(); }
  void text(std::size_t, std::string_view utf8) override { csv_.text(utf8); }
  char* textRoom(std::size_t, std::size_t capacity) override { return csv_.beginText(capacity); }
  void textWritten(std::size_t, std::size_t size, bool ascii) override {
    csv_.endText(size, ascii);
  }
  void value(std::size_t column, const mdb::Value& value) override {
    if (const std::int64_t* number = value.as<std::int64_t>()) {
      csv_.integer(*number);
      return;
    }
    if (const std::string* text = value.as<std::string>()) {
      csv_.text(*text);
      return;
    }
    csv_.beginField();
    value.appendText(csv_.fieldBuffer(), columns_[column].kind);
  }

 private:
  CsvWriter& csv_;
  std::vector<mdb::Column> columns_;
  std::size_t rows_ = 0;
};

}  // namespace

std::size_t writeCsv(pgsource::Source& db, const std::string& table, std::FILE* out, bool bom) {
  CsvWriter csv(out);
  // Excel takes a CSV file without this mark for text in the ANSI code page.
  if (bom) csv.fieldBuffer() += "\xEF\xBB\xBF";
  CsvTableSink sink(csv);
  // A pipe, a terminal or a file across the network may take their time: the engine then
  // keeps writers from waiting on them.
  db.readTable(table, sink, mdb::paceOf(::fileno(out)));
  csv.finish();
  return sink.rows();
}

}  // namespace examdb
