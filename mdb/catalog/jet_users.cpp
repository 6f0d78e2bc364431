// The sentence that names who has a bank open through Jet (jet_users.h); reading them
// from the lock file is jet_lock_file.cpp's.
#include "mdb/jet_users.h"
#include "mdb/words.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mdb {
namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // TRANSLATORS: joins the last two of a list of names ("a, b and c").
    if (i > 0) out += i + 1 == items.size() ? tr_(" and ") : tr_(", ");
    out += items[i];
  }
  return out;
}

}  // namespace

std::string openElsewhere(const std::string& bankPath, const JetUsers& users) {
  // The live users grouped by machine, in the file's order, each pair once.
  std::vector<std::pair<std::string, std::vector<std::string>>> machines;
  std::size_t count = 0;
  for (const JetUser& u : users.entries) {
    if (!u.live) continue;
    auto m = std::find_if(machines.begin(), machines.end(),
                          [&](const auto& known) { return known.first == u.machine; });
    if (m == machines.end()) m = machines.insert(machines.end(), {u.machine, {}});
    if (std::find(m->second.begin(), m->second.end(), u.user) != m->second.end()) continue;
    m->second.push_back(u.user);
    ++count;
  }
  // Built by appending: GCC 12 at -O3 takes "literal" + std::string&& for an overlapping copy.
  const std::string file = std::filesystem::path(bankPath).filename().string();
  const unsigned long programs = count > 1 ? 2 : 1;
  std::vector<std::string> groups;
  for (auto& [machine, names] : machines) {
    std::string group = machine.empty() ? std::string(tr_("an unnamed machine")) : machine;
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    if (!names.empty())
      // TRANSLATORS: a machine's name, then its users' names.
      group = words(trn_("%s (user %s)", "%s (users %s)", names.size()), group.c_str(),
                    listed(names).c_str());
    groups.push_back(std::move(group));
  }
  if (groups.empty())
    return words(
        trn_("'%s' is open in another program", "'%s' is open in other programs", programs),
        file.c_str());
  // TRANSLATORS: the file's name, then the machines it is open on.
  return words(trn_("'%s' is open in another program on %s", "'%s' is open in other programs on %s",
                    programs),
               file.c_str(), listed(groups).c_str());
}

}  // namespace mdb
