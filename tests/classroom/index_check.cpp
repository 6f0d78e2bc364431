// Searches every index of a bank from its root the way another reader of Access files
// does (tests/writer/other_reader.h), for the classroom rig's verdict on a bank after a
// lesson. Prints each index with entries the search misses; exit 1 when there is one.

#include <cstdio>
#include <exception>

#include "tests/writer/index_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: classroom_index_check BANK\n");
    return 2;
  }
  try {
    const auto lost = writer_test::lostEntries(argv[1]);
    for (const auto& line : lost)
      std::printf("entries not found from the root: %s\n", line.c_str());
    return lost.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("could not search the indexes: %s\n", e.what());
    return 1;
  }
}
