#pragma once
// What examdb's listing commands print, for a bank and for a server alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace examdb {

// Writes `text` to stdout and flushes it; throws std::runtime_error when that fails.
void writeOut(const std::string& text);

// The columns `text` takes on a terminal: a character from U+3000 up (Chinese, full-width
// punctuation) two, any other one; so that translated headings and Chinese names line up.
bool wideLead(unsigned char lead);  // the first byte of such a character
std::size_t columnsOf(std::string_view text);

// Lays out rows of cells in columns two blanks apart, each line after `indent`, without
// trailing blanks.
std::string alignRows(const std::vector<std::vector<std::string>>& rows, const char* indent);

// `parts` joined by ", ".
std::string join(const std::vector<std::string>& parts);

// A count with its noun: "1 row", "2 rows".
inline std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace examdb
