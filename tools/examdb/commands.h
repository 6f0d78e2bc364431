#pragma once
// The examdb commands. Each lives in its own source file and is listed in main.cpp's
// command table; main answers --help and --version for every command, and a command
// checks the rest of its arguments itself (ParsedArgs in options.h).
//
// A command writes its result to stdout and returns the exit code (0 on success). It
// reports failure by throwing: mdb::Error or std::runtime_error for a failure to show as
// "examdb: <description>" (exit 1), UsageError for a wrong call (usage text, exit 2).

#include <span>
#include <stdexcept>
#include <string>

namespace examdb {

using Args = std::span<const std::string>;  // the arguments after the command name

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  const char* name;
  const char* synopsis;  // the arguments, for the usage text ("FILE TABLE")
  const char* summary;   // one line for the usage text
  const char* options;   // the options explained, one a line, for --help; "" for none
  int (*run)(Args args);
};

// read_commands.cpp
int listTables(Args args);   // FILE
int showSchema(Args args);   // FILE TABLE
int exportTable(Args args);  // FILE TABLE [--bom] [--format csv|xlsx] [--output OUT]
int listUsers(Args args);    // FILE

// write_commands.cpp
int importCsv(Args args);   // FILE|SERVER TABLE CSV|XLSX|ODS [--encoding ENC] [--sheet NAME]...
int updateRows(Args args);  // FILE TABLE --where COLUMN=VALUE --set COLUMN=VALUE...
int checkBank(Args args);   // FILE

// convert_command.cpp
int convertBank(Args args);  // SOURCE TARGET

}  // namespace examdb
