#pragma once
// Who has a bank open through Jet (Access, and the Windows programs that share a bank
// through it), as Jet's lock file beside the bank tells: chose.ldb for chose.mdb, and
// chose.laccdb where Access 2007 or later keeps it (for an .accdb; both names are looked
// for beside any bank, file/lock_file.h lockFilePaths). Jet
// never sees this engine's lock in the bank, so a write while a Jet user is in would
// change pages under that user; writes are refused then (mdb/write/jet_refusal.h).
// Which entries are live, and why that holds on a network share too: mdb/file/lock_file.h.

#include <string>
#include <vector>

namespace mdb {

class PageFile;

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

// Reads the lock files beside the bank at `bankPath` (both names), decoding their names
// with Windows code page `codePage` (the bank's: the lock file's names are 8-bit in Jet 3,
// Jet 4 and ACE). The lock files are only read; a missing one names no one. Throws Error with a
// plain sentence when it exists but cannot be read or its locks cannot be tested.
// REQUIRES: the runtime is started (mdb/runtime.h).
JetUsers readJetUsers(const std::string& bankPath, unsigned codePage);
// The same for an open bank, with the code page its header names (1252 when it names
// none it can be read for).
JetUsers readJetUsers(const PageFile& bank);

// "'chose.mdb' is open in another program on TEACHER-PC (user Admin)": the bank's file
// name without its folder, then every live user, grouped by machine ("in other programs
// on A (users x and y) and B (user z)"); no names when the file names no one for its
// locks. REQUIRES: users.held.
std::string openElsewhere(const std::string& bankPath, const JetUsers& users);

}  // namespace mdb
