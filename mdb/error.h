#pragma once
// Every failure of the engine is an mdb::Error whose what() is a plain, complete sentence
// fit to show a user (for example "Could not find file '/home/t/chose.mdb'."), and whose
// kind() says what happened, for callers that act on it: the sentence is for people, the
// kind for code. Nobody decides by reading the sentence.

#include <stdexcept>
#include <string>

namespace mdb {

enum class ErrorKind {
  Other,           // anything below: a value that does not fit, a syntax error, a bad call
  NotFound,        // no such file, or no such table
  Exists,          // a file to be made stands there already
  Locked,          // another program of this engine is writing: try again shortly
  HeldByJet,       // Access (a Jet program) has the bank open; nothing can be saved meanwhile
  Changed,         // the row changed since it was read; nothing was written
  ConnectionLost,  // the lock may have been lost (machine away, server restarted or silent)
  Damaged,         // the file's structure does not hold together
  Io,              // the system refused a read, write or flush
  DiskFull,        // no room on the disk for the file or its journal
  Refused,         // not a file this engine opens: not Access, newer, encrypted, password
  ReadOnly,        // the file, or the folder, takes no changes
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_ = ErrorKind::Other;
};

}  // namespace mdb
