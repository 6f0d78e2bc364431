#pragma once
// The file examdb export writes when --output names one, and the workbook it sends to its
// standard output. The folder may be written by others (a class folder every student can
// write), so nothing found at the name is written through: the export goes into a new file
// beside it, made by this process alone (O_EXCL, no link followed), and renamed over the
// name once complete. A failed export leaves what was there as it was.

#include <cstdio>
#include <string>

namespace examdb {

class OutputFile {
 public:
  // The file `path` is to become. Throws std::runtime_error, before anything is made, when
  // `path` is the bank `bank`, or a folder, a pipe, a device or a socket; and when the new
  // file beside it cannot be made. A symbolic link at `path` is replaced by the file, its
  // target left alone.
  OutputFile(const std::string& path, const std::string& bank);
  // A workbook for standard output (a file or a pipe the shell made): written into an
  // unnamed temporary file, and copied to standard output by commit().
  static OutputFile forStandardOutput();
  ~OutputFile();  // without commit(), removes what was written
  OutputFile(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;

  // The name messages call the file by: `path` as given, or "standard output".
  const std::string& path() const { return path_; }
  std::FILE* stream() const { return stream_; }
  // A name that opens the new file itself, for a writer that opens its output by name
  // (libxlsxwriter): /proc/self/fd/N, so no name in the folder is ever opened again.
  std::string openingName() const;
  // Flushes the data to the disk and puts the file at its name (or copies it to standard
  // output). Throws std::runtime_error when the data did not all reach the file or the
  // name could not be taken; the old file is then as it was.
  void commit();

 private:
  OutputFile() = default;
  void discard() noexcept;
  std::string newName() const;  // a name beside the target, for the new file

  std::string path_;       // as given
  std::string prefix_;     // its folder, as given, with the slash: "" for the current one
  std::string temporary_;  // the new file's name beside it; empty while it has none
  std::FILE* stream_ = nullptr;
  bool toStdout_ = false;
};

// An unnamed temporary file (O_TMPFILE) in $TMPDIR, else /tmp, open for reading and
// writing: gone with its last descriptor. Null, with errno set, when none can be made.
std::FILE* unnamedTemporaryFile();

}  // namespace examdb
