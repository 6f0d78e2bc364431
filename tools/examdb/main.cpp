// examdb: look into an Access question bank from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/runtime.h"
#include "tools/examdb/commands.h"

namespace {

using examdb::Command;

// New commands are added here and declared in commands.h.
constexpr Command kCommands[] = {
    {"tables", "FILE", "list the user tables, one per line", 1, 1, examdb::listTables},
    {"schema", "FILE TABLE", "show a table's columns and indexes", 2, 2, examdb::showSchema},
    {"export", "FILE TABLE",
     "write a table as CSV to stdout (UTF-8, header row, RFC 4180 quoting, LF row ends)", 2, 2,
     examdb::exportTable},
    {"import", "FILE TABLE CSV",
     "append a CSV file's rows (header row naming the columns) to a table, making the file "
     "and the table when missing",
     3, 3, examdb::importCsv},
    {"update", "FILE TABLE --where COLUMN=VALUE --set COLUMN=VALUE...",
     "change the rows whose COLUMN shows VALUE", 6, 64, examdb::updateRows},
    {"check", "FILE",
     "verify page maps, row counts and indexes, every key searched from its root; exit 1 on any "
     "problem",
     1, 1, examdb::checkBank},
};

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "examdb: %s\n", problem);
  std::fprintf(stderr, "usage: examdb COMMAND ARGS...\n\ncommands:\n");
  for (const Command& c : kCommands)
    std::fprintf(stderr, "  examdb %s %s\n      %s\n", c.name, c.synopsis, c.summary);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(nullptr);
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    usage(nullptr);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (name == c.name) command = &c;
  if (!command) return usage(("unknown command '" + std::string(name) + "'").c_str());

  const std::vector<std::string> args(argv + 2, argv + argc);
  if (args.size() < command->minArgs || args.size() > command->maxArgs) {
    std::fprintf(stderr, "usage: examdb %s %s\n", command->name, command->synopsis);
    return 2;
  }
  if (!mdb::startRuntime()) {
    std::fprintf(stderr, "examdb: The text converters the database engine needs are missing.\n");
    return 1;
  }
  struct RuntimeStop {
    ~RuntimeStop() { mdb::stopRuntime(); }
  } runtimeStop;
  try {
    return command->run(args);
  } catch (const examdb::UsageError& e) {
    std::fprintf(stderr, "examdb: %s\nusage: examdb %s %s\n", e.what(), command->name,
                 command->synopsis);
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "examdb: Out of memory.\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 1;
  }
}
