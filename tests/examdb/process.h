#pragma once
// Runs a program to its end and collects what it wrote, for tests that drive command-line
// tools. No shell is involved, so paths need no quoting.

#include <sys/types.h>

#include <string>
#include <vector>

namespace examdb_test {

struct RunResult {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
  std::string err;
  bool timedOut = false;  // killed by runWithin's watchdog
};

RunResult run(const std::vector<std::string>& argv);
// The same with `input` written into a pipe that is the program's standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input);
// run() with a watchdog: a program still running after `seconds` is killed, and the result
// says so (for a test of something that must not hang).
RunResult runWithin(int seconds, const std::vector<std::string>& argv);
RunResult runWithin(int seconds, const std::vector<std::string>& argv, const std::string& input);

// Where start() sends a child's output: a descriptor, or one of these.
inline constexpr int kDiscard = -1;  // /dev/null
inline constexpr int kInherit = -2;  // this process's own stream
// Starts a program (looked up on PATH unless argv[0] names a path) without waiting for
// it. Returns its pid, or -1 when it could not be started.
pid_t start(const std::vector<std::string>& argv, int out = kDiscard, int err = kInherit,
            int in = kInherit);

// Everything that can be read from `fd` until its end; `fd` is closed.
std::string readAll(int fd);

// True when `program` is found on PATH.
bool onPath(const std::string& program);

}  // namespace examdb_test
