#pragma once
// CSV as examdb reads and writes it: UTF-8, one header row, RFC 4180 quoting (a field that
// holds a comma, a double quote, CR or LF is wrapped in double quotes, with its quotes
// doubled). Rows end in LF, as other Unix tools expect; a reader also takes CRLF.
//
// A null value is an empty field; an empty text is written as "" so the two stay apart.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace examdb {

// Writes rows through one large buffer to a stdio stream.
class CsvWriter {
 public:
  // REQUIRES: `out` stays open while the writer lives.
  explicit CsvWriter(std::FILE* out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
  ~CsvWriter() = default;  // does not flush: call finish() and see its error
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void text(std::string_view value);  // quoted when needed; empty -> ""
  void raw(std::string_view value);   // taken as is: numbers and other plain forms
  void null() { separate(); }         // an empty field
  void endRow();

  // Appends straight into the current field; the caller writes no comma, quote, CR or LF.
  // REQUIRES: beginField() before the first append of a field.
  void beginField() { separate(); }
  std::string& fieldBuffer() { return buffer_; }

  // Writes out what is buffered and flushes the stream. Throws std::runtime_error when
  // the output cannot be written (a full disk, a closed pipe).
  void finish();

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void separate() {
    if (fieldsInRow_++ > 0) buffer_.push_back(',');
  }
  void drain();

  std::FILE* out_;
  std::string buffer_;
  std::size_t fieldsInRow_ = 0;
};

// Reads CSV rows from a stdio stream: RFC 4180 quoting, LF or CRLF row ends, line breaks
// kept inside quoted fields, a leading UTF-8 byte order mark skipped. An unquoted empty
// field reads as null (nullopt), a quoted one ("") as empty text.
class CsvReader {
 public:
  // REQUIRES: `in` stays open while the reader lives.
  explicit CsvReader(std::FILE* in) : in_(in) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next row into `row`; false at the end of the input. Throws
  // std::runtime_error naming the line for malformed input (an unclosed quote, text
  // after a closing quote) or a read error.
  bool next(std::vector<std::optional<std::string>>& row);
  std::size_t line() const { return rowLine_; }  // first line of the last row read
  std::size_t bytesRead() const { return bytes_; }

 private:
  int get();
  std::FILE* in_;
  std::size_t line_ = 1;
  std::size_t rowLine_ = 0;
  std::size_t bytes_ = 0;
  bool started_ = false;
  int pending_ = -2;  // a character read ahead, or -2 for none
};

}  // namespace examdb
