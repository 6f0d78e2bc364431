#include "mdb/catalog/jet_lock_file.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mdb/error.h"
#include "mdb/file/lock_file.h"
#include "mdb/file/page_file.h"
#include "mdb/format/codec.h"
#include "mdb/format/header.h"
#include "mdb/words.h"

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
      users.damage =
          words(tr_("The lock file '%s' is damaged: %s."), name.c_str(), state.damage.c_str());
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

}  // namespace mdb
