#include "mdb/catalog/jet_lock_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "mdb/error.h"
#include "mdb/file/lock_file.h"
#include "mdb/file/page_file.h"
#include "mdb/format/codec.h"
#include "mdb/format/header.h"

namespace mdb {
namespace {

// A name as shown: decoded, with control characters (C0, DEL, and the C1 controls the
// code page's unassigned bytes decode to) as U+FFFD, so that no name can move a
// terminal's cursor or start a line of its own.
std::string shown(const std::string& stored, const Codepage& cp) {
  std::string decoded;
  cp.decode(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()),
            decoded);
  std::string out;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto b = static_cast<unsigned char>(decoded[i]);
    const bool c1 =
        b == 0xC2 && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) {
      out += "\xEF\xBF\xBD";
      i += c1 ? 1 : 0;
    } else {
      out.push_back(decoded[i]);
    }
  }
  return out;
}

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

namespace {

// `codePage` is asked only for a lock file that names someone: most writes find no lock
// file at all, and reading the bank's header for nothing would cost a request on a share.
template <class CodePage>
JetUsers readUsers(const std::string& bankPath, CodePage codePage) {
  JetUsers users;
  const std::vector<std::string> names = lockFilePaths(bankPath);
  users.lockFile = names.front();
  bool found = false;
  std::optional<Codepage> cp;  // made for the first entry: it opens converters
  for (const std::string& name : names) {
    const LockFileState state = readLockFile(name);
    if (!state.present) continue;
    if (!found) users.lockFile = name;
    found = true;
    users.held = users.held || state.held;
    if (!state.damage.empty() && users.damage.empty())
      users.damage = "The lock file '" + name + "' is damaged: " + state.damage + ".";
    if (state.entries.empty()) continue;
    if (!cp) cp.emplace(codePage());
    for (const LockEntry& e : state.entries)
      users.entries.push_back({shown(e.machine, *cp), shown(e.user, *cp), e.live});
  }
  return users;
}

}  // namespace

JetUsers readJetUsers(const std::string& bankPath, unsigned codePage) {
  return readUsers(bankPath, [codePage] { return codePage; });
}

JetUsers readJetUsers(const PageFile& bank) {
  return readUsers(bank.path(), [&bank]() -> unsigned {
    HeaderInfo header;
    std::vector<std::uint8_t> head(kHeaderBytes);
    try {
      if (bank.sizeBytes() >= head.size()) {
        bank.readAt(0, head);
        if (readHeader(head, header) == HeaderVerdict::Ok) return header.codePage;
      }
    } catch (const Error&) {
      // The names are still worth showing; the write that follows reports the bank's fault.
    }
    return 1252u;
  });
}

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
