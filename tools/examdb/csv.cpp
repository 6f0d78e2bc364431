/*
 * Writes rows of values as CSV text and reads CSV back one row at a time, keeping an empty text
 * apart from a field with nothing in it. On the writing side text and raw add fields to buffer_,
 * endRow closes the row and drains the buffer once it is large, and finish must follow the last
 * row to push out the rest. On the reading side next builds each row from single bytes that get
 * supplies, with pending_ holding at most one byte handed back. Failed reads, failed writes and
 * malformed input are thrown as std::runtime_error.
 */
#include "tools/examdb/csv.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace examdb {
namespace {

bool special(unsigned char c) {
  return c == ',' || c == '"' || c == '\r' || c == '\n';
}

// Every special byte lies below '-' (0x2D): sixteen (or eight) bytes at a time are tested
// for any byte below it, and only such blocks are looked at byte by byte. Text of most
// scripts has no byte below 0x2D at all.
bool needsQuotes(std::string_view value) {
  // An empty text is written as "", since CsvReader::next takes an unquoted empty field for a
  // null.
  if (value.empty()) return true;
  const char* p = value.data();
  std::size_t n = value.size();
  auto any = [](const char* q, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j)
      if (special(static_cast<unsigned char>(q[j]))) return true;
    return false;
  };
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(0x2C);
  for (; n >= 16; p += 16, n -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The unsigned minimum with 0x2C equals the byte itself exactly when the byte is 0x2C or less;
    // a signed compare would also catch bytes from 0x80 up.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, limit), x)) != 0 && any(p, 16))
      return true;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte below 0x2D borrows and sets its high bit: ',' gives 0x2C - 0x2D = 0xFF, while '-'
    // gives 0. ~w drops bytes from 0x80 up. A borrow can mark the next byte wrongly, which costs
    // only a call of any.
    if (((w - kOnes * 0x2D) & ~w & kHigh) != 0 && any(p, 8)) return true;
  }
  return any(p, n);
}

}  // namespace

void CsvWriter::text(std::string_view value) {
  separate();
  if (!needsQuotes(value)) {
    buffer_.append(value);
    return;
  }
  buffer_.push_back('"');
  for (std::size_t at = 0;;) {
    std::size_t quote = value.find('"', at);
    if (quote == std::string_view::npos) {
      buffer_.append(value.substr(at));
      break;
    }
    // Copies up to and including the quote, then adds a second one: a"b becomes "a""b".
    buffer_.append(value.substr(at, quote + 1 - at));
    buffer_.push_back('"');
    at = quote + 1;
  }
  buffer_.push_back('"');
}

// Nothing is quoted or checked here, so the value must hold no comma, quote or line break.
void CsvWriter::raw(std::string_view value) {
  separate();
  buffer_.append(value);
}

void CsvWriter::endRow() {
  buffer_.push_back('\n');
  fieldsInRow_ = 0;
  if (buffer_.size() >= kFlushAt) drain();
}

void CsvWriter::drain() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
    throw std::runtime_error(std::string("Could not write the output; ") + std::strerror(errno) +
                             ".");
  buffer_.clear();
}

void CsvWriter::finish() {
  drain();
  // fwrite may leave bytes in the stream's own buffer, so a full disk may show only at this flush.
  if (std::fflush(out_) != 0)
    throw std::runtime_error(std::string("Could not write the output; ") + std::strerror(errno) +
                             ".");
}

int CsvReader::get() {
  // -2 means nothing is held, as EOF can itself be handed back. A held byte was counted in bytes_
  // and line_ when first read.
  if (pending_ != -2) {
    int c = pending_;
    pending_ = -2;
    return c;
  }
  int c = std::fgetc(in_);
  if (c == EOF) {
    if (std::ferror(in_))
      throw std::runtime_error(std::string("Could not read the CSV input; ") +
                               std::strerror(errno) + ".");
    return EOF;
  }
  ++bytes_;
  if (c == '\n') ++line_;
  return c;
}

bool CsvReader::next(std::vector<std::optional<std::string>>& row) {
  row.clear();
  if (!started_) {
    started_ = true;
    int a = get();
    if (a == 0xEF) {
      int b = get(), c = get();
      if (b != 0xBB || c != 0xBF)
        throw std::runtime_error("line 1: the CSV input is not UTF-8 text.");
    } else {
      pending_ = a;
    }
  }
  int c = get();
  if (c == EOF) return false;
  // get has already counted a newline read here, so a blank line would otherwise be reported one
  // too high.
  rowLine_ = line_ - (c == '\n' ? 1 : 0);
  std::string field;
  bool quoted = false;
  for (;;) {
    if (c == '"' && field.empty() && !quoted) {
      quoted = true;
      for (;;) {
        c = get();
        if (c == EOF)
          throw std::runtime_error("line " + std::to_string(rowLine_) +
                                   ": a quoted field is not closed before the end of the input.");
        // A doubled quote stands for one; after a single quote, c holds the byte that follows the
        // field.
        if (c == '"') {
          c = get();
          if (c != '"') break;
        }
        field.push_back(static_cast<char>(c));
      }
      if (c != ',' && c != '\n' && c != '\r' && c != EOF)
        throw std::runtime_error("line " + std::to_string(line_) +
                                 ": text follows the closing quote of a field.");
      continue;
    }
    if (c == ',' || c == '\n' || c == EOF || c == '\r') {
      // CR LF ends the row like LF alone. A CR followed by anything else is data in an unquoted
      // field and an error after a closing quote.
      if (c == '\r') {
        int d = get();
        if (d != '\n') {
          if (d != EOF) pending_ = d;
          if (!quoted) field.push_back('\r');
          if (quoted)
            throw std::runtime_error("line " + std::to_string(line_) +
                                     ": text follows the closing quote of a field.");
          c = get();
          continue;
        }
        c = '\n';
      }
      // The row a,,"" gives a, a null and an empty text; a blank line gives a single null.
      if (quoted || !field.empty())
        row.emplace_back(std::move(field));
      else
        row.emplace_back(std::nullopt);
      // A moved-from string has no specified content, so it is emptied before the next field.
      field.clear();
      quoted = false;
      if (c != ',') return true;
      c = get();
      continue;
    }
    if (quoted)
      throw std::runtime_error("line " + std::to_string(line_) +
                               ": text follows the closing quote of a field.");
    if (c == '"')
      throw std::runtime_error("line " + std::to_string(line_) +
                               ": a double quote inside an unquoted field.");
    field.push_back(static_cast<char>(c));
    c = get();
  }
}

}  // namespace examdb
