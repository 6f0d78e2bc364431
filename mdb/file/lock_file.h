#pragma once
// Jet's lock file, read as bytes. Jet (Access, and the Windows programs that share a bank
// through it) keeps it beside the bank while the bank is open: chose.mdb has chose.ldb.
// It holds 64-byte entries, 32 bytes of machine name then 32 bytes of user name, each
// padded with NULs (a name of 32 bytes has none); an entry's place in the file is its
// user's slot. Jet takes its locks in this file and none in the bank, so this engine's
// lock in the bank keeps Jet out no more than Jet's locks keep this engine out.
//
// Which entries are live: each Jet program holds a byte-range lock in the lock file for
// as long as it has the bank open, and the lock goes when the program ends, however it
// ends; the names stay behind. Jet 3 documents its user locks as one byte per slot from
// 0x10000001; Jet 4 does not document where its locks lie. So:
//   1. A file in which no other program holds a lock anywhere is stale: nobody is in,
//      whatever names it holds. Any lock held in it means the bank is in use.
//   2. Where slot bytes (0x10000001 onwards) are locked, an entry is live when its own
//      slot byte is; a locked slot with no name in its entry is a user the file does not
//      name.
//   3. Where locks are held but no slot byte is locked, the users in cannot be told
//      apart: every entry is taken as live.
// The test asks the kernel whether a write lock over the range could be had
// (F_OFD_GETLK; F_GETLK where open file description locks are missing), which answers for
// the classic POSIX locks and the open file description locks of every other process,
// read locks included (and for this process's classic locks, of which the engine takes
// none in this file). On a share the server answers, so the locks of every machine count:
//   - A bank served by Samba: Samba takes each Windows client's byte-range lock as a POSIX
//     lock on its own file (its default, "posix locking = yes"), so a test on the server
//     sees Access's locks like any local process's.
//   - An SMB mount (the kernel's cifs client): the test goes to the server, as a POSIX
//     lock test where the server has the Unix extensions, otherwise by taking the range
//     for an instant and letting it go; a range another client holds is refused to it.
//   - An NFS mount: the test would go to the server's lock manager (NLM TEST over NFSv3,
//     LOCKT over NFSv4), but nfs-ganesha was seen to answer LOCKT from its own state, missing locks
//     held on its file by others (Samba's, when one server shares the folder both ways).
//     So on NFS the range is taken as a read lock for an instant and let go: a lock
//     request reaches the file, and a write lock held there refuses it.
// Mounts whose locks stay on the client (cifs "nobrl", NFS "nolock" or "local_lock")
// show only this machine's locks.
//
// Nothing here creates, changes or removes the file: it is opened for reading only, its
// locks are only tested (on NFS by a read lock held for an instant), and every call goes
// through vfs().

#include <cstdint>
#include <string>
#include <vector>

namespace mdb {

// The lock file of the bank at `bankPath`: the name's extension replaced by ".ldb", or
// ".ldb" appended to a name without one (chose.mdb -> chose.ldb, chose -> chose.ldb).
std::string lockFilePath(const std::string& bankPath);
// Both names Access may give the lock file: ACE (Access 2007 and later) keeps an .accdb's
// as "<name>.laccdb", Jet and ACE an .mdb's as "<name>.ldb", and a bank may carry either
// extension whatever its format. The one its extension suggests first (.laccdb for
// .accdb).
std::vector<std::string> lockFilePaths(const std::string& bankPath);

// One entry that names someone. The names are the stored bytes up to the first NUL, in
// the code page of the machine that wrote them.
struct LockEntry {
  std::uint32_t slot = 0;  // place in the file, from 0
  std::string machine, user;
  bool live = false;
};

struct LockFileState {
  bool present = false;            // something of that name exists
  bool held = false;               // another program holds a lock somewhere in it
  std::vector<LockEntry> entries;  // entries that name someone, in slot order
  // Why the file is not a sound lock file ("it ends part way through an entry"); empty
  // when it is one. The entries whole in it are still listed.
  std::string damage;
};

// Jet keeps at most this many users, one entry each.
inline constexpr std::uint32_t kLockFileSlots = 255;
inline constexpr std::uint32_t kLockEntryBytes = 64;
inline constexpr std::uint64_t kFirstSlotLock = 0x10000001;

// Reads the lock file at `path` and tests its locks. A missing file is no error (present
// false). Throws Error with a plain sentence naming the file when it exists but cannot be
// read, or when its locks cannot be tested.
LockFileState readLockFile(const std::string& path);

}  // namespace mdb
