#pragma once
// examdb export into a file named by --output: CSV through a stdio stream, or an .xlsx
// workbook.

#include <cstddef>
#include <cstdio>
#include <string>

#include "mdb/database.h"

namespace examdb {

// The file an export writes. Never the bank itself. When the export fails, what it began
// to write is removed, and a file that was there before is left alone as long as nothing
// was written to it.
class OutputFile {
 public:
  // `later`: the file is written at the end (a workbook), not through stream().
  // Throws std::runtime_error when the file is the bank or cannot be written.
  OutputFile(const std::string& path, const std::string& bank, bool later);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  std::FILE* stream() const { return stream_; }
  void replacing() { remove_ = true; }  // the file's old content is about to go
  void close();  // closes the stream, throwing when the data did not all reach the file
  void keep() { remove_ = false; }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
  bool remove_ = false;
  bool regular_ = false;
};

// Writes table `table` of `db` as a workbook to `out`; returns the rows written. The rows
// are read from a snapshot, so no writer waits on the workbook being put together.
std::size_t exportWorkbook(mdb::Database& db, const std::string& table, OutputFile& out);

}  // namespace examdb
