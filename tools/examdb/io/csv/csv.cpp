/*
 * Turns fields into CSV bytes and CSV bytes back into rows. On the way out, fields gather in one
 * growing array that is handed to stdio only at a row's end, once 64 KiB are waiting, so finish()
 * must come last to write the remainder. Text is scanned in blocks for bytes that force quoting
 * before it is copied. On the way in, next() runs a small state machine over single characters
 * from get(), which also keeps the line and byte counts and can take one character back through
 * pending_.
 */
#include "tools/examdb/io/csv/csv.h"
#include "mdb/words.h"

#include <algorithm>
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

// Every special byte lies below '-' (0x2D): blocks of bytes are tested for any byte below
// it, and only such blocks are looked at byte by byte. Text of most scripts has no byte
// below 0x2D at all. The last block of a field overlaps the one before it rather than
// leaving a tail to test byte by byte.
bool anySpecial(const char* p, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j)
    if (special(static_cast<unsigned char>(p[j]))) return true;
  return false;
}

// An empty value counts as needing quotes, because a bare empty field would read back as null. A
// block with a low byte is only a candidate: a space (0x20) is below the limit too, so anySpecial
// has the last word.
bool needsQuotes(std::string_view value) {
  const char* p = value.data();
  const std::size_t n = value.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i limit = _mm_set1_epi8(0x2C);
    auto low = [&](__m128i x) {  // any byte at most 0x2C
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, limit), x)) != 0;
    };
    auto load = [](const char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m128i a = load(p + i), b = load(p + i + 16);
      if (low(_mm_min_epu8(a, b)) && anySpecial(p + i, 32)) return true;
    }
    for (; i + 16 <= n; i += 16)
      if (low(load(p + i)) && anySpecial(p + i, 16)) return true;
    // With n = 40 the loops cover bytes 0 to 31, and this last load covers 24 to 39. It never
    // reads before the value, since n is at least 16 here.
    return i < n && low(load(p + n - 16)) && anySpecial(p + n - 16, 16);
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto low = [&](const char* q) {  // any byte below 0x2D
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    // The subtraction sets a byte's high bit when that byte was below 0x2D, and ~w drops bytes
    // that had it set already. A borrow can mark a neighbour wrongly, but only above a byte that
    // really is low, so the zero test stays exact.
    return ((w - kOnes * 0x2D) & ~w & kHigh) != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (low(p + i) && anySpecial(p + i, 8)) return true;
  if (i == 0) return n == 0 || anySpecial(p, n);
  return i < n && low(p + n - 8) && anySpecial(p + n - 8, 8);
}

}  // namespace

CsvWriter::CsvWriter(std::FILE* out)
    : out_(out),
      buffer_(std::make_unique_for_overwrite<char[]>(kFlushAt + (1 << 16))),
      capacity_(kFlushAt + (1 << 16)) {}

// Doubling keeps repeated growth cheap, and used_ + n covers a single field larger than that.
// Pointers into the old array die here, which is why nothing may be called between beginText and
// endText.
void CsvWriter::grow(std::size_t n) {
  const std::size_t capacity = std::max(2 * capacity_, used_ + n);
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), buffer_.get(), used_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void CsvWriter::append(std::string_view s) {
  room(s.size());
  std::memcpy(buffer_.get() + used_, s.data(), s.size());
  used_ += s.size();
}

// Runs before the next separator is written, so the bytes end up in the field they were meant for.
// Bytes put in the field buffer before the first field, such as a byte order mark, go out with no
// comma after them.
void CsvWriter::takeField() {
  append(field_);
  field_.clear();
}

void CsvWriter::appendQuoted(std::string_view value) {
  put('"');
  for (std::size_t at = 0;;) {
    std::size_t quote = value.find('"', at);
    if (quote == std::string_view::npos) {
      append(value.substr(at));
      break;
    }
    // Copies up to and including the quote, then adds its twin: a"b becomes "a""b" once the outer
    // quotes are on.
    append(value.substr(at, quote + 1 - at));
    put('"');
    at = quote + 1;
  }
  put('"');
}

void CsvWriter::text(std::string_view value) {
  separate();
  if (needsQuotes(value))
    appendQuoted(value);
  else
    append(value);
}

// The text already lies in the buffer, so the plain case only moves used_ past it. Otherwise the
// text is copied out first, because appendQuoted writes over the same place and may replace the
// array. A size of 0 ends up as "".
void CsvWriter::endCheckedText(std::size_t size) {
  const std::string_view written(buffer_.get() + textAt_, size);
  if (!needsQuotes(written)) {
    used_ = textAt_ + size;
    return;
  }
  const std::string value(written);  // rare: quoting moves the text
  used_ = textAt_;
  appendQuoted(value);
}

void CsvWriter::raw(std::string_view value) {
  separate();
  append(value);
}

void CsvWriter::endRow() {
  if (!field_.empty()) takeField();
  put('\n');
  fieldsInRow_ = 0;
  // Draining happens between rows only, so a row longer than the buffer makes it grow instead of
  // being written in parts.
  if (used_ >= kFlushAt) drain();
}

void CsvWriter::drain() {
  if (used_ > 0 && std::fwrite(buffer_.get(), 1, used_, out_) != used_)
    throw std::runtime_error(
        mdb::words(tr_("Could not write the output; %s."), std::strerror(errno)));
  used_ = 0;
}

void CsvWriter::finish() {
  if (!field_.empty()) takeField();
  drain();
  // fwrite may leave bytes in stdio's own buffer, so a full disk can show up only at this flush.
  if (std::fflush(out_) != 0)
    throw std::runtime_error(
        mdb::words(tr_("Could not write the output; %s."), std::strerror(errno)));
}

int CsvReader::get() {
  // A character handed back was counted when first read, so it leaves line_ and bytes_ alone. EOF
  // can be handed back as well, which is why "none" is -2 and not -1.
  if (pending_ != -2) {
    int c = pending_;
    pending_ = -2;
    return c;
  }
  int c = std::fgetc(in_);
  if (c == EOF) {
    if (std::ferror(in_))
      throw std::runtime_error(
          mdb::words(tr_("Could not read the CSV input; %s."), std::strerror(errno)));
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
        throw std::runtime_error(tr_("line 1: the CSV input is not UTF-8 text."));
    } else {
      pending_ = a;
    }
  }
  int c = get();
  if (c == EOF) return false;
  // get() has already moved line_ on if the row's first character is a line feed, hence the step
  // back.
  rowLine_ = line_ - (c == '\n' ? 1 : 0);
  std::string field;
  bool quoted = false;
  for (;;) {
    // A quote opens a quoted field only as its first character. The flag outlives the closing
    // quote, so that "" is told apart from an empty field below.
    if (c == '"' && field.empty() && !quoted) {
      quoted = true;
      for (;;) {
        c = get();
        if (c == EOF)
          throw std::runtime_error(mdb::words(tr_("line %s: a quoted field is not closed before "
                                                  "the end of the input."),
                                              std::to_string(rowLine_).c_str()));
        if (c == '"') {
          // Two quotes in a row store one and stay inside the field. Otherwise c is now the
          // character after the closing quote, which the outer loop treats as a separator.
          c = get();
          if (c != '"') break;
        }
        if (field.size() >= maxField_) tooLong();
        field.push_back(static_cast<char>(c));
      }
      if (c != ',' && c != '\n' && c != '\r' && c != EOF)
        throw std::runtime_error(
            mdb::words(tr_("line %s: text follows the closing quote of a field."),
                       std::to_string(line_).c_str()));
      continue;
    }
    if (c == ',' || c == '\n' || c == EOF || c == '\r') {
      if (c == '\r') {
        // Only CR followed by LF ends a row. A lone CR in an unquoted field is kept as content,
        // and the character after it is put back to be read next.
        int d = get();
        if (d != '\n') {
          if (d != EOF) pending_ = d;
          if (!quoted) field.push_back('\r');
          if (quoted)
            throw std::runtime_error(
                mdb::words(tr_("line %s: text follows the closing quote of a field."),
                           std::to_string(line_).c_str()));
          c = get();
          continue;
        }
        c = '\n';
      }
      // The row 1,,"" gives "1", null and empty text. A blank line gives one null field, not an
      // empty row.
      if (quoted || !field.empty())
        row.emplace_back(std::move(field));
      else
        row.emplace_back(std::nullopt);
      field.clear();
      quoted = false;
      // EOF ends a row just as a line feed does, so a last row without one is still returned; the
      // following call then reports the end.
      if (c != ',') return true;
      c = get();
      continue;
    }
    if (quoted)
      throw std::runtime_error(
          mdb::words(tr_("line %s: text follows the closing quote of a field."),
                     std::to_string(line_).c_str()));
    if (c == '"')
      throw std::runtime_error(mdb::words(tr_("line %s: a double quote inside an unquoted field."),
                                          std::to_string(line_).c_str()));
    if (field.size() >= maxField_) tooLong();
    field.push_back(static_cast<char>(c));
    c = get();
  }
}

void CsvReader::tooLong() const {
  // Names the line where the row began, since an open quote may have swallowed many lines by the
  // time the limit is hit.
  throw std::runtime_error(mdb::words(tr_("line %s: a field is longer than %s MiB, which no field "
                                          "of a question list is; is a quote left open?"),
                                      std::to_string(rowLine_).c_str(),
                                      std::to_string(maxField_ >> 20).c_str()));
}

}  // namespace examdb
