#include "tools/examdb/io/xlsx/xlsx_export.h"

#include <string>
#include <vector>

#include "mdb/recordset.h"
#include "mdb/words.h"
#include "tools/examdb/io/xlsx/xlsx_writer.h"
#include "tools/examdb/progress.h"

namespace examdb {
namespace {

// Hands a table's rows to the workbook writer: text as text, numbers, dates and yes/no
// values as such.
class SheetTableSink : public mdb::TableSink {
 public:
  SheetTableSink(sheet::XlsxWriter& out, Progress& progress) : out_(out), progress_(progress) {}
  void start(const mdb::TableDef& table) override {
    columns_ = table.columns;
    std::vector<std::string> names;
    for (const mdb::Column& c : columns_) names.push_back(c.name);
    out_.header(names);
  }
  void endRow() override {
    out_.endRow();
    progress_.show(out_.rows(), out_.rows());
  }
  void null(std::size_t) override {}
  void text(std::size_t column, std::string_view utf8) override { out_.text(column, utf8); }
  void value(std::size_t column, const mdb::Value& v) override {
    const mdb::Kind kind = columns_[column].kind;
    if (const auto* n = v.as<std::int64_t>()) {
      out_.number(column, static_cast<double>(*n));
    } else if (const auto* d = v.as<double>()) {
      out_.number(column,
                  kind == mdb::Kind::Single ? mdb::singleToDouble(static_cast<float>(*d)) : *d);
    } else if (const auto* c = v.as<mdb::Currency>()) {
      out_.number(column, static_cast<double>(c->units) / 10000.0);
    } else if (const auto* t = v.as<mdb::DateTime>()) {
      out_.date(column, t->days);
    } else if (const auto* b = v.as<bool>()) {
      out_.boolean(column, *b);
    } else if (v.as<mdb::Decimal>() && exactAsDouble(text_ = v.toText())) {
      out_.number(column, *mdb::Value::parse(mdb::Kind::Double, text_)->as<double>());
    } else {
      // Text, a decimal a spreadsheet's number would round, a replication id, bytes in hex.
      text_.clear();
      v.appendText(text_, kind);
      out_.text(column, text_);
    }
  }

 private:
  // A decimal of at most 15 significant digits: a spreadsheet's number holds it exactly.
  static bool exactAsDouble(const std::string& s) {
    std::size_t digits = 0;
    bool leading = true;
    for (char ch : s) {
      if (ch < '0' || ch > '9') continue;
      if (leading && ch == '0') continue;
      leading = false;
      ++digits;
    }
    // Trailing zeros of the scale count too, which only errs towards text.
    return digits <= 15;
  }

  sheet::XlsxWriter& out_;
  Progress& progress_;
  std::vector<mdb::Column> columns_;
  std::string text_;
};

}  // namespace

std::size_t exportWorkbook(pgsource::Source& db, const std::string& table, OutputFile& out) {
  const auto rs = db.openTable(table);
  sheet::XlsxWriter writer(out.openingName(), out.path(), rs->table().name);
  Progress progress(tr_("exporting"), rs->size());
  SheetTableSink sink(writer, progress);
  sink.start(rs->table());
  for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
    rs->readRow(sink);
    sink.endRow();
  }
  progress.done();
  writer.close();
  return writer.rows();
}

}  // namespace examdb
