/*
 * Copies a text input to a stream as UTF-8, in pieces of up to 64 KiB. decodeStream picks the
 * encoding from a byte order mark or from the caller's choice, then passes the bytes on as they
 * are or through iconv. Both ways feed LineWriter, which joins pieces into whole lines, checks
 * them and writes them. An error can therefore come after earlier lines have been written to the
 * output.
 */
#include "tools/examdb/io/csv/text_input.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mdb/utf8.h"
#include "mdb/words.h"

namespace examdb {
namespace {

// Owns one iconv conversion handle.
class Converter {
 public:
  // When opening fails the constructor throws, so the destructor does not run on the invalid
  // handle.
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(
          mdb::words(tr_("The text converter from %s is missing from this system."), from));
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

bool startsWith(std::string_view bytes, std::string_view prefix) {
  // substr stops at the end of the data, so input shorter than the prefix compares unequal.
  return bytes.substr(0, prefix.size()) == prefix;
}

// Each encoding: as messages name it, as iconv knows it (none for UTF-8, read as it is),
// and the names --encoding takes for it.
struct EncodingNames {
  Encoding encoding;
  const char* shown;
  const char* iconv;
  const char* names[2];
};
constexpr EncodingNames kEncodings[] = {
    {Encoding::Utf8, "UTF-8", nullptr, {"utf-8", "utf8"}},
    {Encoding::Gbk, "GBK", "CP936", {"gbk", "cp936"}},  // Windows' GBK: the euro sign at 0x80
    {Encoding::Gb18030, "GB18030", "GB18030", {"gb18030", nullptr}},
    {Encoding::Big5, "Big5", "BIG5", {"big5", "cp950"}},
    {Encoding::Utf16, "UTF-16", "UTF-16LE", {"utf-16", "utf16"}},
};

const EncodingNames& namesOf(Encoding e) {
  for (const EncodingNames& n : kEncodings)
    if (n.encoding == e) return n;
  return kEncodings[0];
}

const char* const kNotUtf8 = trLater_(
    "line %s: the text is not valid UTF-8. A CSV file saved by Excel on a Chinese "
    "Windows is in GBK: import it with --encoding gbk (or --encoding big5 for "
    "traditional Chinese).");

// UTF-8 text cut into lines, each checked and written out once whole; only the line being
// read is held.
class LineWriter {
 public:
  // Keeps a reference to `name`, which must outlive the writer. `checkUtf8` is off for iconv's
  // output, which is UTF-8 by construction.
  LineWriter(std::FILE* out, const std::string& name, bool checkUtf8)
      : out_(out), name_(name), checkUtf8_(checkUtf8) {}

  // Pieces may end anywhere. Given "ab\ncd", it writes "ab\n" and holds "cd" until a later piece
  // or finish() completes the line.
  void add(const char* p, std::size_t n) {
    while (n > 0) {
      const void* nl = std::memchr(p, '\n', n);
      const std::size_t take =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 : n;
      if (std::memchr(p, '\0', take))
        throw std::runtime_error(mdb::words(tr_("line %s of '%s' holds a zero byte, which no "
                                                "text does: it is not a question list (CSV text, "
                                                "or an .xlsx or .ods workbook)."),
                                            std::to_string(lines_ + 1).c_str(), name_.c_str()));
      // The one byte on top leaves room for the line feed. The test comes before the append, so
      // the held line cannot outgrow the limit.
      if (line_.size() + take > kMaxLineBytes + 1)
        throw std::runtime_error(mdb::words(tr_("line %s of '%s' is longer than 1 MiB, which no "
                                                "line of a question list is; is it the list you "
                                                "meant?"),
                                            std::to_string(lines_ + 1).c_str(), name_.c_str()));
      line_.append(p, take);
      p += take;
      n -= take;
      if (nl) endLine();
    }
  }
  // The last line, which may have no line feed; returns the bytes written.
  std::size_t finish() {
    // Nothing is held when the text ended in a line feed or was empty, so no extra line is
    // counted.
    if (!line_.empty()) endLine();
    return written_;
  }
  std::size_t line() const { return lines_ + 1; }

 private:
  void endLine() {
    // Checking whole lines avoids false errors where a read cuts a character in two: a line feed
    // byte is never part of a longer UTF-8 character.
    if (checkUtf8_ && !mdb::validUtf8(line_))
      throw std::runtime_error(mdb::words(tr_(kNotUtf8), std::to_string(lines_ + 1).c_str()));
    if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size())
      throw std::runtime_error(mdb::words(
          tr_("Could not keep the list's text in a temporary file; %s."), std::strerror(errno)));
    written_ += line_.size();
    line_.clear();
    ++lines_;
  }

  std::FILE* out_;
  const std::string& name_;
  bool checkUtf8_;
  std::string line_;
  std::size_t lines_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

std::size_t decodeStream(int fd, std::string_view head, Encoding encoding, std::FILE* out,
                         const std::string& name) {
  std::string pending(head);  // bytes read and not yet decoded
  std::vector<char> buffer(1 << 16);
  bool atEnd = false;
  // Adds the result of one successful read to `pending`, or sets atEnd. An interrupted read is
  // tried again.
  auto fill = [&] {
    while (!atEnd) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        return;
      }
      if (n == 0)
        atEnd = true;
      else if (errno != EINTR)
        throw std::runtime_error(
            mdb::words(tr_("Could not read '%s'; %s."), name.c_str(), std::strerror(errno)));
    }
  };
  while (pending.size() < 3 && !atEnd) fill();
  const char* from = namesOf(encoding).iconv;
  const char* shown = namesOf(encoding).shown;
  // At least three bytes are present by now unless the input is shorter, so a pipe that delivers
  // single bytes cannot hide a mark. The mark is erased to keep it out of the output.
  if (startsWith(pending, "\xEF\xBB\xBF")) {
    pending.erase(0, 3);
    from = nullptr;
  } else if (startsWith(pending, "\xFF\xFE")) {
    pending.erase(0, 2);
    from = "UTF-16LE", shown = "UTF-16";
  } else if (startsWith(pending, "\xFE\xFF")) {
    pending.erase(0, 2);
    from = "UTF-16BE", shown = "UTF-16";
  }
  LineWriter lines(out, name, from == nullptr);
  if (!from) {  // UTF-8: checked a line at a time, as it is
    for (;;) {
      // Written before atEnd is tested, because a short input may have been read to its end while
      // looking for the mark.
      lines.add(pending.data(), pending.size());
      pending.clear();
      if (atEnd) break;
      fill();
    }
  } else {
    Converter converter("UTF-8", from);
    // One input byte can become three, as the euro sign at 0x80 in CP936 does. Should the output
    // still fill up, iconv reports E2BIG and the loop goes on with the buffer emptied.
    std::vector<char> utf8(3 * buffer.size() + 16);
    for (;;) {
      char* in = pending.data();
      std::size_t inLeft = pending.size();
      while (inLeft > 0) {
        char* to = utf8.data();
        std::size_t toLeft = utf8.size();
        const std::size_t r = iconv(converter.get(), &in, &inLeft, &to, &toLeft);
        // Saved at once, since the writing done by add() may change errno.
        const int error = errno;
        // What was converted goes out before the error is looked at, so that lines.line() names
        // the line holding the bad bytes.
        lines.add(utf8.data(), utf8.size() - toLeft);
        if (r != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // A character cut off by the end of what was read: the rest comes with the next read.
        if (error == EINVAL && !atEnd) break;
        // EILSEQ (a byte sequence that is no character), or EINVAL at the end of the input.
        throw std::runtime_error(mdb::words(tr_("line %s: the text is not valid %s."),
                                            std::to_string(lines.line()).c_str(), shown));
      }
      // Keeps only the undecoded tail. A UTF-16 read of 65535 bytes, for instance, leaves one byte
      // to be joined with the next read.
      pending.erase(0, pending.size() - inLeft);
      if (atEnd) break;
      fill();
    }
  }
  const std::size_t written = lines.finish();
  if (std::fflush(out) != 0)
    throw std::runtime_error(mdb::words(
        tr_("Could not keep the list's text in a temporary file; %s."), std::strerror(errno)));
  return written;
}

std::optional<Encoding> encodingNamed(std::string_view name) {
  // Only ASCII letters are folded, independent of the locale: "GBK" matches "gbk". The null slots
  // of the table are skipped before comparing.
  std::string n(name);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const EncodingNames& e : kEncodings)
    for (const char* known : e.names)
      if (known && n == known) return e.encoding;
  return std::nullopt;
}

}  // namespace examdb
