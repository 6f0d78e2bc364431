#pragma once
// A CSV file's text as UTF-8, whatever encoding it was saved in. Excel on a Chinese Windows
// saves "CSV" in the ANSI code page (GBK, or Big5 for traditional Chinese) and "Unicode
// text" in UTF-16; everything else examdb reads is UTF-8.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace examdb {

enum class Encoding { Utf8, Gbk, Gb18030, Big5, Utf16 };

// The encoding called `name` ("utf-8", "gbk", "cp936", "gb18030", "big5", "utf-16"), in
// any case; nullopt for any other name.
std::optional<Encoding> encodingNamed(std::string_view name);
inline constexpr const char* kEncodingNames = "utf-8, gbk, gb18030, big5, utf-16";

// The longest line a question list may have, in bytes of UTF-8: far more than any row of
// questions (a text column holds 255 characters), and a bound on what reading one costs.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// Reads text from `fd` to its end, `head` being the bytes already read from it, and writes
// it to `out` as UTF-8 without a byte order mark, a line at a time: memory does not grow
// with the input. A byte order mark at the start (UTF-8, UTF-16 LE or BE) decides the
// encoding over `encoding`; UTF-16 without one is taken as little-endian, as Windows writes
// it. Throws std::runtime_error naming the line of `name` where the bytes are not text in
// the encoding, where a line is longer than kMaxLineBytes, or where a zero byte stands (no
// text list holds one: the file is something else); and when `fd` or `out` fails. Returns
// the bytes written.
std::size_t decodeStream(int fd, std::string_view head, Encoding encoding, std::FILE* out,
                         const std::string& name);

}  // namespace examdb
