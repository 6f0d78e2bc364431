#pragma once
// The bank's locking protocol, for reading, writing and checking alike: which lock each
// takes, when a journal left by a write that was cut off is put back, and when a Jet
// program (Access on the teacher's PC) stops that. Every lock on the bank and every
// putting back of a journal is reached through these three classes.
//
// The invariants. Each names the function that keeps it.
//
//  1. Nothing of the bank is read for a write, and nothing is written, without the file's
//     exclusive lock (PageFile::ExclusiveLock, taken by WriteLock()); on a share, every read,
//     write and flush under a lock first asks LockWatch whether it may have been lost, and a
//     holder that may have lost it touches nothing more (PageFile::watchLock).
//  2. A write claims the journal's name (an exclusive create, which asks the server) before
//     it reads a page, so a journal left by a write that was cut off is put back first
//     (WriteLock(), through Journal()).
//  3. No write starts while a Jet program has the bank open (jet_refusal.h): asked before
//     anything is written, the journal's recovery included; asked just before the lock is
//     taken, and again under it when the lock had to wait for another holder (WriteLock()).
//  4. Every page a write changes is read again under the lock; no page read before the
//     lock is written back, nor one a reading read ahead (wr::Pages::read, Pager::Writing).
//  5. No page of the file changes before its old bytes, and the file's old size, are in
//     the journal and the journal is flushed (wr::Pages::commit, Journal::save).
//  6. Pages are written in an order that leaves a file readable after each: new pages
//     first, then data, index, map and definition pages (wr::Pages::Rank).
//  7. A write counts as done only when the file is flushed and the journal removed (or,
//     where the folder refuses that, blanked). Until then the next opening puts the file
//     back; a failure to write or flush puts it back at once (wr::Pages::commit,
//     Journal::retire).
//  8. A write is reported saved only when the lock held through its last call, the
//     journal's removal included (PageFile::lockHeldThrough), or, where it may not have, when
//     the file read again under a fresh lock (WriteLock::relock) holds every page as written
//     or every row it changed as written. A commit that failed once the lock may have gone
//     undoes, under a fresh lock, any page its client sent again after another writer put
//     the file back (wr::WriteTransaction::commit, wr::Pages::undoStrays).
//  9. A reader reads under the shared lock (whole over SMB), so no write is half seen; one
//     that finds a journal standing gives the shared lock up, takes the exclusive lock and
//     puts the file back before reading (ReadTransaction()).
//     A reading whose lock may have been lost while a read was under way is not kept
//     (ReadTransaction::finish).
// 10. The check reads under the exclusive lock, after putting back a journal standing
//     (CheckTransaction()).
//     A journal put back on a share, or one its writer marked as written over a share
//     (put back on the server's own disk), is watched: a page write that its writer's
//     client sends again after making its session anew is put back again (recoverJournal,
//     putBackAndWatch in file/journal.cpp).
// 11. A reader or the check that finds a whole journal while a Jet program holds the bank
//     does not put it back: it refuses, naming who has the bank open, and leaves the file
//     and the journal as they are (putBack(), through refuseUndoWhileJetHolds).
// 12. A file opened read-only takes no lock and has no journal put back into it: it is read
//     as it is (ReadTransaction(), CheckTransaction(), recoverJournal).
//
// The trust rules. Whoever can write the bank's folder can put any file at any name beside
// the bank; nothing found there makes this program write anywhere but the bank and its own
// files, put back pages its writer could not have written, wait, or take memory that grows
// with what was planted.
//
// 13. The bank's Access header is checked before a journal is used: a file that is no Access
//     database keeps its journal and is refused, with nothing written (bankPageSize, through
//     recoverJournal's checks).
// 14. A journal is opened without following a link and without waiting (O_NOFOLLOW,
//     O_NONBLOCK), and used only when it is a regular file; so is the bank, whose name may
//     be a link that is followed to a file opened so (PageFile()), and `FILE.new`
//     (file/new_file.cpp); the lock files, only read, are opened without waiting and read
//     only when regular (file/lock_file.h). A link, a pipe, a device or a folder at the
//     journal's name is left as it is (openFound in file/journal.cpp).
// 15. A journal is put back only when its owner could have changed the bank itself: root,
//     the bank's owner, a member of its group where its mode lets the group write, anyone
//     where it lets others write (couldWrite in file/owners.h, recoverJournal).
// 16. A journal is put back only when its header fits the bank before a byte is written: its
//     page size the bank's, its size before whole pages, at least a bank's least and no more
//     than the bank holds now, a record count the bank can hold and the journal's length
//     matching it, every page number inside the size before, the sum; and only into the
//     bank it was written for: no write changes page 0, so every record of page 0 (a journal
//     names its bank by a first one) must hold the bank's page 0 as it is (journalLength,
//     wholeJournal, namesThisBank in file/journal.cpp). Only a trusted
//     journal is watched after it is put back (invariant 10), its share mark included.
// 17. A journal is done away with through the descriptor it was read by: blanked through it
//     where this user may write it, never through its name, then closed and removed by name
//     only while the name still names that file (discard in file/journal.cpp); the commit
//     point blanks its own journal only after opening it again without following a link,
//     as a file of one name alone (Journal::retire). A blank journal the folder keeps is
//     written over in place by the next write, where its owner could write the bank
//     (Journal::claim).
// 18. What is not trusted is left as it is and named in plain words (the file, its owner,
//     what a teacher does): a write is refused (Journal::claim), the check reports it as a
//     problem and checks the bank as it stands (CheckTransaction::refused), and a reader
//     reads the bank as it stands, which is safe because a journal refused is one its writer
//     could not have left, so no write of theirs is half done in the bank (ReadTransaction()).
//     A write does not go through a link at the bank's name that another user made, unless
//     that user owns the file it leads to (WriteLock(), PageFile::linkRefusal).
//
// The steps of a write, and the function that takes each, are listed in write/pages.h.

#include <chrono>
#include <optional>
#include <string>

#include "mdb/file/journal.h"
#include "mdb/file/page_file.h"
#include "mdb/pager/pager.h"

namespace mdb::txn {

// The bank's page size, its Access header read and checked where the file does not know it
// yet (invariant 13). Throws Error (Refused, notAnAccessFile) when it is no Access database.
std::size_t bankPageSize(PageFile& file);
// "'…' is not an Access database, or it is of a newer format; nothing beside it was used."
std::string notAnAccessFile(const PageFile& file);

// Reading a bank's pages without a writer half way through them. A file system that takes
// no locks, and a file opened read-only, are read unlocked.
class ReadTransaction {
 public:
  // Throws Error (Locked) when a writer held the lock all along: "Could not read '…'; it is
  // being written by another user."; Error (HeldByJet) for a journal a Jet user stops.
  explicit ReadTransaction(PageFile& file);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  // After the last read of what is to be kept: throws Error (ConnectionLost) when the lock
  // may have been lost while a read was under way, so that a write another PC made
  // meanwhile is never kept half seen.
  void finish() const;

 private:
  PageFile& file_;
  std::optional<PageFile::SharedLock> shared_;
  std::optional<PageFile::ExclusiveLock> exclusive_;
};

// A reading through the bank's pager: the read transaction, and, under its lock, the pages
// the last reading asked for read ahead (Pager::readAhead), forgotten when it ends.
class Reading {
 public:
  explicit Reading(Pager& pager) : pager_(pager), tx_(pager.file()) { pager_.readAhead(); }
  ~Reading() { pager_.forgetReadAhead(); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // ReadTransaction::finish.
  void finish() const { tx_.finish(); }

 private:
  Pager& pager_;
  ReadTransaction tx_;
};

// The check's hold of a bank: the exclusive lock where the file can be written (waiting up
// to 5 s), a journal standing put back first.
class CheckTransaction {
 public:
  explicit CheckTransaction(PageFile& file);
  CheckTransaction(const CheckTransaction&) = delete;
  CheckTransaction& operator=(const CheckTransaction&) = delete;
  // Why a file standing at the journal's name was not used and left as it is (invariant 18);
  // empty when none was.
  const std::string& refused() const { return refused_; }

 private:
  std::optional<PageFile::ExclusiveLock> lock_;
  std::string refused_;
};

// A write's hold of a bank: refuses a read-only file and a bank a Jet program holds open,
// takes the exclusive lock waiting up to `timeout`, and claims the journal (a journal
// standing is put back first).
class WriteLock {
 public:
  WriteLock(PageFile& file, std::chrono::milliseconds timeout);
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  Journal& journal() { return *journal_; }
  // Gives up the lock and the claim and takes both afresh (a lock that may have been lost
  // opens the file anew); false, nothing held, when they cannot be had now.
  bool relock();

 private:
  void take();
  PageFile& file_;
  std::chrono::milliseconds timeout_;
  std::optional<PageFile::ExclusiveLock> lock_;
  std::optional<Journal> journal_;  // claimed before any read: a cut-off write is put back
};

}  // namespace mdb::txn
