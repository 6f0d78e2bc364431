#include "mdb/file/owners.h"
#include "mdb/words.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace mdb {
namespace {

// The user's entry in the system's list of users (files, LDAP: whatever NSS is set up with).
bool lookUp(uid_t uid, std::string& name, gid_t& group) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  name = pw.pw_name;
  group = pw.pw_gid;
  return true;
}

bool inGroup(uid_t uid, gid_t gid) {
  std::string name;
  gid_t primary = 0;
  if (!lookUp(uid, name, primary)) return false;
  if (primary == gid) return true;
  // Bounded: a user in more groups than this is looked up no further.
  int count = 256;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

bool couldWrite(uid_t uid, const struct stat& bank) {
  if (uid == 0 || uid == bank.st_uid) return true;
  if ((bank.st_mode & S_IWGRP) && inGroup(uid, bank.st_gid)) return true;
  return (bank.st_mode & S_IWOTH) != 0;
}

std::string userName(uid_t uid) {
  std::string name;
  gid_t group = 0;
  if (lookUp(uid, name, group)) return name;
  return words(tr_("user %s"), std::to_string(uid).c_str());
}

}  // namespace mdb
