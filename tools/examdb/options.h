#pragma once
// A command's arguments: its positional arguments and the options it knows, in any order.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/examdb/commands.h"

namespace examdb {

struct KnownOption {
  enum Takes { kFlag, kOneValue, kValues };  // kValues: one or more, up to the next option
  const char* name;                          // "--encoding"
  Takes takes;
};

class ParsedArgs {
 public:
  // Throws UsageError for an unknown option, an option without its value, a flag given
  // twice, or a count of positional arguments other than `positionals`.
  ParsedArgs(Args args, std::initializer_list<KnownOption> known, std::size_t positionals);

  const std::string& operator[](std::size_t i) const { return positional_[i]; }
  bool has(std::string_view option) const { return values_.count(std::string(option)) > 0; }
  // Every value given to `option`, in order; empty when it was not given.
  const std::vector<std::string>& values(std::string_view option) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> values_;
};

// True for an argument that is an option's name rather than a value ("--set", "-h").
inline bool looksLikeOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace examdb
