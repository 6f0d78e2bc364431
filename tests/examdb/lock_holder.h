#pragma once
// Another process holding a write lock over part of a file, as a Jet program holds its
// place in a bank's lock file while it has the bank open (tests/examdb/lock_holder_main.cpp).

#include <sys/types.h>

#include <string>

namespace examdb_test {

class LockHolder {
 public:
  enum class Kind { Posix, Ofd };  // a classic POSIX lock, an open file description lock

  // Starts the process and returns once it holds the lock over [from, from + length)
  // (length 0: to the end of every offset). Throws std::runtime_error when it cannot.
  // REQUIRES: `path` exists and may be written.
  LockHolder(const std::string& path, Kind kind, off_t from, off_t length);
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends the process, which lets the lock go; returns once it has ended.
  void release();

 private:
  pid_t pid_ = -1;
};

}  // namespace examdb_test
