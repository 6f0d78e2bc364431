#pragma once
// Runs a program to its end and collects what it wrote, for tests that drive command-line
// tools. No shell is involved, so paths need no quoting.

#include <string>
#include <vector>

namespace examdb_test {

struct RunResult {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
  std::string err;
};

RunResult run(const std::vector<std::string>& argv);

// True when `program` is found on PATH.
bool onPath(const std::string& program);

}  // namespace examdb_test
