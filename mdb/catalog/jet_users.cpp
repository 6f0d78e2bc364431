// The sentence that names who has a bank open through Jet (jet_users.h); reading them
// from the lock file is jet_lock_file.cpp's.
#include "mdb/jet_users.h"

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
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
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
  std::string out = "'";
  out += std::filesystem::path(bankPath).filename().string();
  out += "' is open in ";
  out += count > 1 ? "other programs" : "another program";
  std::vector<std::string> groups;
  for (auto& [machine, names] : machines) {
    std::string group = machine.empty() ? "an unnamed machine" : machine;
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    if (!names.empty()) {
      group += names.size() > 1 ? " (users " : " (user ";
      group += listed(names);
      group += ")";
    }
    groups.push_back(std::move(group));
  }
  if (!groups.empty()) {
    out += " on ";
    out += listed(groups);
  }
  return out;
}

}  // namespace mdb
