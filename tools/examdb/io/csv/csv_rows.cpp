#include "tools/examdb/io/csv/csv_rows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/examdb/io/csv/csv.h"

namespace examdb {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class CsvRows : public RowSource {
 public:
  // `text` is the whole input as UTF-8: it is decoded before anything is written, so a file
  // in another encoding than the one given fails with nothing created or changed.
  CsvRows(std::string text, const std::string& path) : text_(std::move(text)), path_(path) {
    if (text_.empty()) throw std::runtime_error("'" + path + "' is empty: it needs a header row.");
    in_.reset(fmemopen(text_.data(), text_.size(), "rb"));
    if (!in_)
      throw std::runtime_error(std::string("Could not read the CSV text; ") + std::strerror(errno) +
                               ".");
    csv_ = std::make_unique<CsvReader>(in_.get());
  }
  Fields header() override {
    Fields h;
    if (!csv_->next(h))
      throw std::runtime_error("'" + path_ + "' is empty: it needs a header row.");
    return h;
  }
  bool next(Fields& row) override { return csv_->next(row); }
  std::string where() const override { return "line " + std::to_string(csv_->line()); }
  std::string headerWhere() const override { return "line 1"; }
  std::uint64_t done() const override { return csv_->bytesRead(); }
  std::uint64_t total() const override { return text_.size(); }

 private:
  std::string text_;
  std::string path_;
  File in_;
  std::unique_ptr<CsvReader> csv_;
};

}  // namespace

std::unique_ptr<RowSource> csvRows(std::string utf8, const std::string& name) {
  return std::make_unique<CsvRows>(std::move(utf8), name);
}

}  // namespace examdb
