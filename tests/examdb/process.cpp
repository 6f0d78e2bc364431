/*
 * Spawns child programs with chosen standard streams and gathers their output and exit status. The
 * run and runWithin overloads all end in runFed, which makes the pipes, launches the child through
 * start, then serves input, output and deadline from one poll loop before reaping the child. A
 * caller using start directly has to call waitpid itself, and can drain a pipe with readAll.
 */
#include "tests/examdb/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

extern char** environ;

namespace examdb_test {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

// The pipes made below are close-on-exec, but a dup2 copy is not, so the child keeps its streams
// and none of the other pipe ends.
pid_t start(const std::vector<std::string>& argv, int out, int err, int in) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[3][2] = {{out, 1}, {err, 2}, {in, 0}};
  for (const auto& [from, to] : targets) {
    if (from == kDiscard)
      posix_spawn_file_actions_addopen(&actions, to, "/dev/null", to == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (from != kInherit)
      posix_spawn_file_actions_adddup2(&actions, from, to);
  }
  // The pointers borrow from argv's strings, which outlive the spawn call; the closing null ends
  // the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

namespace {

// Standard input is this process's own unless `input` is given.
RunResult runFed(const std::vector<std::string>& argv, std::optional<std::string_view> input,
                 int seconds = -1) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  Fd errRead{errPipe[0]}, errWrite{errPipe[1]};

  Fd inRead, inWrite;
  if (input) {
    int inPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return result;
    inRead.fd = inPipe[0];
    inWrite.fd = inPipe[1];
    // A child that stops reading early must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
  }

  const pid_t pid = start(argv, outWrite.fd, errWrite.fd, input ? inRead.fd : kInherit);
  if (pid < 0) return result;
  // While this process held a write end, the output pipes would never reach their end and the loop
  // below would not finish.
  outWrite.reset();
  errWrite.reset();
  inRead.reset();
  std::size_t written = 0;
  // Nothing to write, so closing at once lets the child see end of input.
  if (input && input->empty()) inWrite.reset();

  // Read both pipes and feed the input together so a child filling one cannot stall on the
  // other.
  pollfd fds[3] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}, {inWrite.fd, POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (open > 0) {
    // Becomes -1 once the input is closed, and poll skips negative descriptors.
    fds[2].fd = inWrite.fd;
    int wait = -1;
    if (seconds >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Past the deadline the loop goes on, to collect output still in the pipes. Repeating the
      // kill on later passes cannot hit another process, as the pid stays taken until waitpid
      // below.
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);  // its pipes close with it
        result.timedOut = true;
        wait = 100;
      } else {
        wait = static_cast<int>(left.count());
      }
    }
    const int ready = ::poll(fds, 3, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && result.timedOut) break;  // a grandchild holds the pipes open
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The write end is non-blocking, so a full pipe gives a short count or EAGAIN and the rest
      // waits for a later pass; any other error but EINTR ends the feeding.
      const ssize_t n = ::write(inWrite.fd, input->data() + written, input->size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size()) inWrite.reset();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Only takes the pipe out of polling; the Fd guard closes it on return.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, the watchdog's included, keeps exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  // An interrupted read is retried; any other error ends the loop like end of file, keeping what
  // came before.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

RunResult run(const std::vector<std::string>& argv) {
  return runFed(argv, std::nullopt);
}

// An empty `input` still gives the child a pipe, already at its end, whereas the overload above
// leaves it this process's standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input) {
  return runFed(argv, input);
}

RunResult runWithin(int seconds, const std::vector<std::string>& argv) {
  return runFed(argv, std::nullopt, seconds);
}

RunResult runWithin(int seconds, const std::vector<std::string>& argv, const std::string& input) {
  return runFed(argv, input, seconds);
}

// Empty PATH entries are skipped: "/usr/bin::/bin" tries two folders. An unset PATH finds nothing.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace examdb_test
