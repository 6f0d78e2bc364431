#pragma once
// How many calls the engine made on files, for measuring round trips. With a bank on a
// share, opened for direct I/O, each read, write, flush, lock and lookup by name is a
// request the server answers before the engine makes its next call, so on a share these
// counts are the engine's requests and round trips. On a disk of this machine they are
// the same calls, most answered from memory. Reads of the kernel's own files (/proc) are
// left out: they never leave the machine.

#include <cstdint>

namespace mdb {

struct FileCallCounts {
  std::uint64_t reads = 0;    // pread
  std::uint64_t writes = 0;   // pwrite, write
  std::uint64_t flushes = 0;  // fsync
  std::uint64_t locks = 0;    // byte-range locks taken, let go or tested
  std::uint64_t names = 0;    // open, stat, link, rename, unlink, truncate by name
  std::uint64_t other = 0;    // close, fstat, fstatfs, lseek, ftruncate
  std::uint64_t all() const { return reads + writes + flushes + locks + names + other; }
  FileCallCounts operator-(const FileCallCounts& earlier) const;
};

struct FileCalls {
  FileCallCounts total;
  FileCallCounts underWriteLock;  // made while this process held a bank's write lock
  FileCalls operator-(const FileCalls& earlier) const {
    return {total - earlier.total, underWriteLock - earlier.underWriteLock};
  }
};

// Every call of this process until now, by every thread.
FileCalls fileCalls();

}  // namespace mdb
