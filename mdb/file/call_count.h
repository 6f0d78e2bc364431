#pragma once
// The counters behind file_calls.h, kept by the kernel's Vfs and the bank's lock.

namespace mdb::calls {

enum Kind { kRead, kWrite, kFlush, kLock, kName, kOther, kKinds };

void count(Kind kind);
void writeLockTaken();
void writeLockReleased();

// Calls made on this thread while one lives are not counted (the kernel's own files).
class Uncounted {
 public:
  Uncounted();
  ~Uncounted();
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;
};

}  // namespace mdb::calls
