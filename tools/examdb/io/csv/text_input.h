#pragma once
// A CSV file's text as UTF-8, whatever encoding it was saved in. Excel on a Chinese Windows
// saves "CSV" in the ANSI code page (GBK, or Big5 for traditional Chinese) and "Unicode
// text" in UTF-16; everything else examdb reads is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace examdb {

enum class Encoding { Utf8, Gbk, Gb18030, Big5, Utf16 };

// The encoding called `name` ("utf-8", "gbk", "cp936", "gb18030", "big5", "utf-16"), in
// any case; nullopt for any other name.
std::optional<Encoding> encodingNamed(std::string_view name);
inline constexpr const char* kEncodingNames = "utf-8, gbk, gb18030, big5, utf-16";

// Reads the whole file at `path` and returns its text as UTF-8 without a byte order mark.
// A byte order mark at the start (UTF-8, UTF-16 LE or BE) decides the encoding over
// `encoding`; UTF-16 without one is taken as little-endian, as Windows writes it. Throws
// std::runtime_error when the file cannot be read, and naming the line when its bytes are
// not text in the encoding (for UTF-8, suggesting --encoding gbk).
std::string readTextAsUtf8(const std::string& path, Encoding encoding);

// The same for the bytes of a file already read.
std::string decodeToUtf8(std::string_view bytes, Encoding encoding);

}  // namespace examdb
