#pragma once
// Import's rows from CSV text.

#include <cstdio>
#include <memory>
#include <string>

#include "tools/examdb/io/rows.h"

namespace examdb {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The rows of `utf8`, a CSV file's whole text already decoded and checked (decodeStream:
// a file in another encoding than the one given fails before anything is written), `size`
// bytes from its start; `name` is how messages call the file. Throws std::runtime_error
// when the text is empty.
std::unique_ptr<RowSource> csvRows(File utf8, std::uint64_t size, const std::string& name);

}  // namespace examdb
