#pragma once
// A program run by a benchmark: its wall and CPU time, peak memory and exit code.

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/examdb/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  double cpu = 0;  // user and system time of the process
  long maxRssKb = 0;
  int exitCode = -1;
};

// Waits for a process started at `t0` and gives its times, peak memory and exit code.
inline Run finish(pid_t pid, Clock::time_point t0) {
  Run r;
  if (pid < 0) return r;
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.maxRssKb = ru.ru_maxrss;
  r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline Run runProcess(const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  return finish(examdb_test::start(args), t0);
}

}  // namespace bench
