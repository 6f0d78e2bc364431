#pragma once
// Writes are refused while a Jet program (Access, or a Windows program sharing the bank
// through Jet) has the bank open: Jet takes its locks in its lock file, never in the bank,
// so it would not see this engine's write and the two would change the same pages. A
// lock file that no one holds, left behind by a program that ended, stops nothing.

#include <string>

namespace mdb {
class PageFile;
}

namespace mdb::txn {

// Throws Error when a Jet program holds the bank open: "'chose.mdb' is open in another
// program on TEACHER-PC (user Admin); changes cannot be saved until it is closed."
// (every live user named; none when the lock file names no one). The lock file is only
// read. REQUIRES: called with the bank's write lock held and before anything is written,
// journal recovery included.
void refuseWhileJetHolds(const PageFile& bank);

// Throws Error (HeldByJet) when a Jet program holds the bank open, for a reader or the
// check (`doing`: "read", "checked") that found a write cut off part way, whose undoing is a
// write: "'chose.mdb' is open in another program on TEACHER-PC (user Admin), and a save
// that was cut off must be undone before it can be read; close that program, then try
// again." REQUIRES: as refuseWhileJetHolds.
void refuseUndoWhileJetHolds(const PageFile& bank, const char* doing);

// The same for a bank about to be made at `path`: a live lock file already standing at
// its lock file's name refuses it. REQUIRES: called before anything is written.
void refuseWhileJetHolds(const std::string& path);

}  // namespace mdb::txn
