#pragma once
// The file examdb export writes when --output names one: CSV through a stdio stream, or an
// .xlsx workbook written at the end.

#include <cstddef>
#include <cstdio>
#include <string>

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

}  // namespace examdb
