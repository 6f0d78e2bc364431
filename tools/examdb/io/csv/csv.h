#pragma once
// CSV as examdb reads and writes it: UTF-8, one header row, RFC 4180 quoting (a field that
// holds a comma, a double quote, CR or LF is wrapped in double quotes, with its quotes
// doubled). Rows end in LF, as other Unix tools expect; a reader also takes CRLF.
//
// A null value is an empty field; an empty text is written as "" so the two stay apart.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace examdb {

// Writes rows through one large buffer to a stdio stream, one write a megabyte.
class CsvWriter {
 public:
  // REQUIRES: `out` stays open while the writer lives.
  explicit CsvWriter(std::FILE* out);
  ~CsvWriter() = default;  // does not flush: call finish() and see its error
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void text(std::string_view value);  // quoted when needed; empty -> ""
  void raw(std::string_view value);   // taken as is: numbers and other plain forms
  void integer(std::int64_t value) {  // in its plain form
    char* at = openField(20);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 20, value).ptr - at);
  }
  void null() { separate(); }  // an empty field
  void endRow();

  // Appends straight into the current field; the caller writes no comma, quote, CR or LF.
  // REQUIRES: beginField() before the first append of a field.
  void beginField() { separate(); }
  std::string& fieldBuffer() { return field_; }

  // A text field written in place: the caller writes at most `capacity` bytes of UTF-8 at
  // the returned pointer and hands their count to endText, which quotes them as text()
  // would; `ascii` false promises no byte below 0x80, so none that needs quoting.
  // REQUIRES: endText follows beginText with no other call between.
  char* beginText(std::size_t capacity) {
    char* at = openField(capacity);
    textAt_ = used_;
    return at;
  }
  void endText(std::size_t size, bool ascii = true) {
    if (!ascii && size > 0)  // no byte below 0x80: nothing to quote
      used_ = textAt_ + size;
    else
      endCheckedText(size);
  }

  // Writes out what is buffered and flushes the stream. Throws std::runtime_error when
  // the output cannot be written (a full disk, a closed pipe).
  void finish();

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void separate() {
    if (!field_.empty()) takeField();
    if (fieldsInRow_++ > 0) put(',');
  }
  void takeField();  // moves what fieldBuffer() holds into the buffer
  // Starts a field with room for `n` bytes: what the field buffer holds is taken, and the
  // separator written. Returns where the field's bytes go.
  char* openField(std::size_t n) {
    if (!field_.empty()) takeField();
    room(n + 1);
    if (fieldsInRow_++ > 0) buffer_[used_++] = ',';
    return buffer_.get() + used_;
  }
  void endCheckedText(std::size_t size);
  void room(std::size_t n) {
    if (capacity_ - used_ < n) grow(n);
  }
  void grow(std::size_t n);
  void put(char c) {
    room(1);
    buffer_[used_++] = c;
  }
  void append(std::string_view s);
  void appendQuoted(std::string_view s);
  void drain();

  std::FILE* out_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;      // bytes of buffer_ waiting to be written
  std::size_t capacity_ = 0;  // bytes of buffer_
  std::size_t textAt_ = 0;    // between beginText and endText: where the text starts
  std::string field_;         // a field appended through fieldBuffer(), not yet taken
  std::size_t fieldsInRow_ = 0;
};

// Reads CSV rows from a stdio stream: RFC 4180 quoting, LF or CRLF row ends, line breaks
// kept inside quoted fields, a leading UTF-8 byte order mark skipped. An unquoted empty
// field reads as null (nullopt), a quoted one ("") as empty text.
class CsvReader {
 public:
  // REQUIRES: `in` stays open while the reader lives. A field longer than `maxField` bytes
  // is refused naming its line (quoted fields may span lines).
  explicit CsvReader(std::FILE* in, std::size_t maxField = SIZE_MAX)
      : in_(in), maxField_(maxField) {}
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
  [[noreturn]] void tooLong() const;
  std::FILE* in_;
  std::size_t maxField_;
  std::size_t line_ = 1;
  std::size_t rowLine_ = 0;
  std::size_t bytes_ = 0;
  bool started_ = false;
  int pending_ = -2;  // a character read ahead, or -2 for none
};

}  // namespace examdb
