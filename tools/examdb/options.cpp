/*
 * Sorts a command's arguments into positional ones and options with their values. The constructor
 * does all the checking and throws UsageError on a wrong call. Lookups afterwards only read what
 * it stored.
 */
#include "tools/examdb/options.h"

namespace examdb {

ParsedArgs::ParsedArgs(Args args, std::initializer_list<KnownOption> known,
                       std::size_t positionals) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {  // everything after it is positional, even "-x"
      positional_.insert(positional_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (!looksLikeOption(arg)) {
      positional_.push_back(arg);
      continue;
    }
    const KnownOption* option = nullptr;
    for (const KnownOption& s : known)
      if (arg == s.name) option = &s;
    if (!option) throw UsageError("unknown option '" + arg + "'");
    // Repeats share one entry: "--set A=1 --set B=2" leaves both values, in order. A flag stores
    // one empty value, by which its second use is noticed.
    std::vector<std::string>& values = values_[arg];
    if (option->takes == KnownOption::kFlag) {
      if (values.size() > 0) throw UsageError(arg + " is given twice");
      values.push_back("");
      continue;
    }
    const std::size_t first = i + 1;
    // A negative number such as "-5" does not look like an option, so it is taken as a value.
    while (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
      values.push_back(args[++i]);
      if (option->takes == KnownOption::kOneValue) break;
    }
    if (i + 1 == first) throw UsageError(arg + " needs a value");
  }
  if (positional_.size() != positionals)
    throw UsageError(positional_.size() < positionals ? "too few arguments" : "too many arguments");
}

const std::vector<std::string>& ParsedArgs::values(std::string_view option) const {
  static const std::vector<std::string> none;
  auto it = values_.find(std::string(option));
  return it == values_.end() ? none : it->second;
}

}  // namespace examdb
