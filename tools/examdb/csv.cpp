#include "tools/examdb/csv.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace examdb {
namespace {

bool needsQuotes(std::string_view value) {
  return value.empty() || value.find_first_of(",\"\r\n") != std::string_view::npos;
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
    buffer_.append(value.substr(at, quote + 1 - at));
    buffer_.push_back('"');
    at = quote + 1;
  }
  buffer_.push_back('"');
}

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
  if (std::fflush(out_) != 0)
    throw std::runtime_error(std::string("Could not write the output; ") + std::strerror(errno) +
                             ".");
}

}  // namespace examdb
