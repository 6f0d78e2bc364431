#include "tools/examdb/io/csv/text_input.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mdb/utf8.h"

namespace examdb {
namespace {

std::string lineOf(std::string_view textBefore) {
  return "line " + std::to_string(std::count(textBefore.begin(), textBefore.end(), '\n') + 1);
}

// Owns one iconv conversion handle.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("The text converter from ") + from +
                               " is missing from this system.");
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// Converts all of `bytes` from the iconv encoding `from` (shown to users as `shown`).
std::string convert(std::string_view bytes, const char* from, const char* shown) {
  Converter converter("UTF-8", from);
  std::string out(bytes.size() * 3 / 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t done = 0;
  while (inLeft > 0) {
    char* to = out.data() + done;
    std::size_t toLeft = out.size() - done;
    const std::size_t r = iconv(converter.get(), &in, &inLeft, &to, &toLeft);
    done = out.size() - toLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (a byte sequence that is no character) or EINVAL (one cut off at the end).
    throw std::runtime_error(lineOf(std::string_view(out.data(), done)) +
                             ": the text is not valid " + shown + ".");
  }
  out.resize(done);
  return out;
}

void requireUtf8(std::string_view text) {
  // A multi-byte character never holds a line feed, so each line is checked on its own.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!mdb::validUtf8(text.substr(start, end - start)))
      throw std::runtime_error(lineOf(text.substr(0, start)) +
                               ": the text is not valid UTF-8. A CSV file saved by Excel on a "
                               "Chinese Windows is in GBK: import it with --encoding gbk (or "
                               "--encoding big5 for traditional Chinese).");
    start = end + 1;
  }
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<Encoding> encodingNamed(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
  if (n == "gbk" || n == "cp936") return Encoding::Gbk;
  if (n == "gb18030") return Encoding::Gb18030;
  if (n == "big5" || n == "cp950") return Encoding::Big5;
  if (n == "utf-16" || n == "utf16") return Encoding::Utf16;
  return std::nullopt;
}

std::string decodeToUtf8(std::string_view bytes, Encoding encoding) {
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encoding = Encoding::Utf8;
  } else if (startsWith(bytes, "\xFF\xFE")) {
    return convert(bytes.substr(2), "UTF-16LE", "UTF-16");
  } else if (startsWith(bytes, "\xFE\xFF")) {
    return convert(bytes.substr(2), "UTF-16BE", "UTF-16");
  }
  switch (encoding) {
    case Encoding::Utf8:
      requireUtf8(bytes);
      return std::string(bytes);
    case Encoding::Gbk:
      // CP936 is Windows' GBK: it also has the euro sign at 0x80.
      return convert(bytes, "CP936", "GBK");
    case Encoding::Gb18030:
      return convert(bytes, "GB18030", "GB18030");
    case Encoding::Big5:
      return convert(bytes, "BIG5", "Big5");
    case Encoding::Utf16:
      return convert(bytes, "UTF-16LE", "UTF-16");
  }
  return std::string(bytes);
}

std::string readTextAsUtf8(const std::string& path, Encoding encoding) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open '" + path + "'; " + std::strerror(errno) + ".");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("Could not read '" + path + "'; " + std::strerror(errno) + ".");
  return decodeToUtf8(bytes, encoding);
}

}  // namespace examdb
