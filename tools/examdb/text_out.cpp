/*
 * Measures, aligns and prints text for a terminal: alignRows sizes its columns with columnsOf,
 * which asks wideLead about each character, and writeOut sends finished text out.
 */
#include "tools/examdb/text_out.h"
#include "mdb/words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace examdb {

void writeOut(const std::string& text) {
  // A full disk may show only at the flush, as fwrite can stop at the buffer.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    throw std::runtime_error(
        mdb::words(tr_("Could not write the output; %s."), std::strerror(errno)));
}

bool wideLead(unsigned char lead) {
  return lead >= 0xE3 && lead <= 0xEF;  // U+3000 to U+FFFF, in UTF-8's three bytes
}

std::size_t columnsOf(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once, by its first byte.
    if ((b & 0xC0) != 0x80) n += wideLead(b) ? 2 : 1;
  }
  return n;
}

std::string alignRows(const std::vector<std::vector<std::string>>& rows, const char* indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columnsOf(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell gets no padding.
      if (i + 1 < row.size()) line.append(widths[i] - columnsOf(row[i]) + 2, ' ');
    }
    // For a line of blanks only, npos + 1 wraps to 0 and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace examdb
