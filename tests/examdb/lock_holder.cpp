/*
 * Pairs a child process with a pipe: the constructor starts it through start(), then polls the
 * pipe until the child reports its lock, and release() ends and reaps it.
 */
#include "tests/examdb/lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/examdb/process.h"

namespace examdb_test {

LockHolder::LockHolder(const std::string& path, Kind kind, off_t from, off_t length) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the lock holder");
  pid_ = start({LOCK_HOLDER_PROGRAM, path, kind == Kind::Ofd ? "ofd" : "posix",
                std::to_string(from), std::to_string(length)},
               out[1]);
  ::close(out[1]);
  std::string said;
  pollfd ready{out[0], POLLIN, 0};
  // Ten seconds at most: the process needs only to start, open and lock.
  for (int waited = 0; pid_ > 0 && said.find('\n') == std::string::npos && waited < 100;) {
    const int n = ::poll(&ready, 1, 100);
    if (n < 0 && errno == EINTR) continue;
    ++waited;
    if (n <= 0) continue;
    char buffer[64];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // End of file means the child ended without reporting, seen at once because our own write end
    // is closed.
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (said != "locked\n") {
    // A constructor that throws runs no destructor, so the child is reaped here.
    release();
    throw std::runtime_error("the lock holder did not lock '" + path + "'");
  }
}

void LockHolder::release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A second release(), as from the destructor, then does nothing.
  pid_ = -1;
}

}  // namespace examdb_test
