#include "tools/examdb/io/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace examdb {

OutputFile::OutputFile(const std::string& path, const std::string& bank, bool later) : path_(path) {
  struct stat out {
  }, db{};
  const bool exists = ::stat(path.c_str(), &out) == 0;
  if (exists && ::stat(bank.c_str(), &db) == 0 && out.st_dev == db.st_dev &&
      out.st_ino == db.st_ino)
    throw std::runtime_error("'" + path + "' is the bank itself; --output must name another file.");
  // A workbook is written whole at the end: here the file is only made sure of.
  stream_ = std::fopen(path.c_str(), later ? "ab" : "wb");
  if (!stream_)
    throw std::runtime_error("Could not write '" + path + "'; " + std::strerror(errno) + ".");
  // Only a regular file is removed again: never /dev/null, a pipe or a terminal.
  struct stat opened {};
  regular_ = ::fstat(::fileno(stream_), &opened) == 0 && S_ISREG(opened.st_mode);
  remove_ = !later || !exists;
  if (later) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (remove_ && regular_) std::remove(path_.c_str());
}

void OutputFile::close() {
  std::FILE* f = stream_;
  stream_ = nullptr;
  if (f && std::fclose(f) != 0)
    throw std::runtime_error("Could not write '" + path_ + "'; " + std::strerror(errno) + ".");
  keep();
}

}  // namespace examdb
