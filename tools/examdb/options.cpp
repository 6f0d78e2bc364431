/*
 * Sorts a command's arguments into positionals and options in one left-to-right pass, checking
 * each option against those the command knows. Options may stand before, between or after the
 * positionals. The positionals are counted last, so a bad option is reported ahead of a wrong
 * count. Once construction succeeds, a caller can index the positionals below the count it asked
 * for.
 */
#include "tools/examdb/options.h"
#include "mdb/words.h"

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
    // "--encoding=gbk" is "--encoding gbk".
    const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    // The split is at the first '=', so "--set=A=1" gives the name --set and the value A=1. An
    // argument with a single dash is not split.
    const std::string name = arg.substr(0, eq);
    const KnownOption* option = nullptr;
    for (const KnownOption& s : known)
      if (name == s.name) option = &s;
    if (!option) throw UsageError(mdb::words(tr_("unknown option '%s'"), name.c_str()));
    std::vector<std::string>& values = values_[name];
    if (option->takes == KnownOption::kFlag) {
      if (eq != std::string::npos)
        throw UsageError(mdb::words(tr_("%s takes no value"), name.c_str()));
      if (values.size() > 0) throw UsageError(mdb::words(tr_("%s is given twice"), name.c_str()));
      values.push_back("");
      continue;
    }
    if (eq != std::string::npos) {
      if (eq + 1 == arg.size()) throw UsageError(mdb::words(tr_("%s needs a value"), name.c_str()));
      values.push_back(arg.substr(eq + 1));
      // --set A=1 B=2: the values after it are its too.
      while (option->takes == KnownOption::kValues && i + 1 < args.size() &&
             !looksLikeOption(args[i + 1]))
        values.push_back(args[++i]);
      continue;
    }
    // If i has not moved by the end of the loop, no value was taken. "-5" counts as a value, while
    // "--" ends the list, so a positional after a kValues option needs "--" before it.
    const std::size_t first = i + 1;
    while (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
      values.push_back(args[++i]);
      if (option->takes == KnownOption::kOneValue) break;
    }
    if (i + 1 == first) throw UsageError(mdb::words(tr_("%s needs a value"), name.c_str()));
  }
  if (positional_.size() != positionals)
    throw UsageError(positional_.size() < positionals ? tr_("too few arguments")
                                                      : tr_("too many arguments"));
}

const std::vector<std::string>& ParsedArgs::values(std::string_view option) const {
  // Static, so the reference returned for an absent option outlives the call.
  static const std::vector<std::string> none;
  auto it = values_.find(std::string(option));
  return it == values_.end() ? none : it->second;
}

}  // namespace examdb
