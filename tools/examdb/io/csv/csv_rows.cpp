/*
 * Presents decoded CSV text as the rows an import reads, by way of one CsvReader over the owned
 * stream. The header is simply the first row, so header() has to be called before next(). Progress
 * is the reader's byte count against the size given at the start.
 */
#include "tools/examdb/io/csv/csv_rows.h"

#include <stdexcept>

#include "mdb/words.h"
#include "tools/examdb/io/csv/csv.h"
#include "tools/examdb/io/csv/text_input.h"

namespace examdb {
namespace {

class CsvRows : public RowSource {
 public:
  CsvRows(File text, std::uint64_t size, const std::string& path)
      : in_(std::move(text)), size_(size), path_(path) {
    if (size_ == 0)
      throw std::runtime_error(
          mdb::words(tr_("'%s' is empty: it needs a header row."), path.c_str()));
    // Reading starts at the first byte wherever the stream's position was left.
    std::rewind(in_.get());
    // The limit is needed here too, because a quoted field can join many lines that are each short
    // enough.
    csv_ = std::make_unique<CsvReader>(in_.get(), kMaxLineBytes);
  }
  Fields header() override {
    Fields h;
    if (!csv_->next(h))
      throw std::runtime_error(
          mdb::words(tr_("'%s' is empty: it needs a header row."), path_.c_str()));
    return h;
  }
  bool next(Fields& row) override { return csv_->next(row); }
  std::string where() const override {
    return mdb::words(tr_("line %s"), std::to_string(csv_->line()).c_str());
  }
  std::string headerWhere() const override { return mdb::words(tr_("line %s"), "1"); }
  std::uint64_t done() const override { return csv_->bytesRead(); }
  std::uint64_t total() const override { return size_; }

 private:
  File in_;
  std::uint64_t size_;
  std::string path_;
  std::unique_ptr<CsvReader> csv_;
};

}  // namespace

std::unique_ptr<RowSource> csvRows(File utf8, std::uint64_t size, const std::string& name) {
  return std::make_unique<CsvRows>(std::move(utf8), size, name);
}

}  // namespace examdb
