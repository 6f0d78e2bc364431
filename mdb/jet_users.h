#pragma once
// Who has a bank open through Jet (Access, and the Windows programs that share a bank
// through it), as Jet's lock file beside the bank tells: chose.ldb for chose.mdb, and
// chose.laccdb where Access 2007 or later keeps it (for an .accdb; both names are looked
// for beside any bank, file/lock_file.h lockFilePaths). Jet
// never sees this engine's lock in the bank, so a write while a Jet user is in would
// change pages under that user; writes are refused then. Database::jetUsers reads who is in
// (database.h).

#include <string>
#include <vector>

namespace mdb {

struct JetUser {
  // UTF-8, as the bank's code page decodes the stored bytes; a control character, or a
  // byte the code page cannot decode, shows as U+FFFD.
  std::string machine, user;
  bool live = false;  // another program holds the bank open as this user now
};

struct JetUsers {
  // The lock file's path: the first of the two names that exists, else the first name.
  std::string lockFile;
  // Another program holds the bank open through Jet: some lock is held in the lock file.
  // The live entries name who, and may be none when the file names no one for the lock.
  bool held = false;
  // Every entry that names someone, in the file's order (where both lock files stand,
  // the first name's entries first).
  std::vector<JetUser> entries;
  std::string damage;  // "The lock file '...' is damaged: ...", or empty
};

// "'chose.mdb' is open in another program on TEACHER-PC (user Admin)": the bank's file
// name without its folder, then every live user, grouped by machine ("in other programs
// on A (users x and y) and B (user z)"); no names when the file names no one for its
// locks. REQUIRES: users.held.
std::string openElsewhere(const std::string& bankPath, const JetUsers& users);

}  // namespace mdb
