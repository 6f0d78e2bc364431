#pragma once
// The rollback journal "<file>-journal": the pages a write is about to overwrite, saved
// and flushed beside the database before any of them changes. While it stands whole, the
// write is undone by the next program that opens the file; removing it (or, where the
// folder refuses that, blanking its header) is the moment the write counts as done.
//
//   offset  size  field
//        0     8  magic "MDBJRNL1"
//        8     4  page size
//       12     8  file size before the write
//       20     4  page count n
//       24   ...  n x (4 page number, page bytes)
//      end     4  FNV-1a of everything before it
//
// A journal written over a file share repeats its first record as its last (counted in n,
// and only where the file held more pages than the journal saves, so that older readers
// still take it for whole). Older readers put that page back twice, to the same bytes; this
// one takes the repeat to mean that the writer may still be alive behind its client, with a
// page write the client may send again once it reaches the server, and watches the file
// after putting it back wherever it runs, on the server's own disk too.
//
// A journal is whole only when its size matches its header, the sum matches, and its header
// fits the bank: its page size, a size before that such a bank can have (whole pages, at least
// a bank's least, no more than the file holds now, since a write only grows it), every page
// number inside that size. Anything else (cut off while being written, blanked, a claim never
// written, another file's, a forgery) means the database was not yet touched, and is removed
// unread. A whole journal whose first record is page 0 names the bank it was written for:
// that record is the bank's page 0 as the write found it (no write changes it), and the
// journal is put back only into a bank whose page 0 is that (older readers put the page back
// like any other, to the same bytes; a journal of an older version names no bank).
//
// Whoever can write the bank's folder can put a file at the journal's name. What is found
// there is trusted only as txn/transaction.h's invariants 13-18 say: opened without following
// a link or waiting, a regular file, left by a user who could have changed the bank itself
// (owners.h), and done away with through its descriptor, never by name alone.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"

namespace mdb {

// What recovery asks of the layers above before it uses a journal standing.
struct RecoveryChecks {
  // The bank's page size, its Access header checked, called once a journal that may be whole
  // is found; throws Error (Refused), leaving the file and the journal as they are, when the
  // file is no Access database. Unset: the page size the file already knows (none: refused).
  std::function<std::size_t()> bankPageSize;
  // Runs once a whole journal is found, before anything is written; an Error it throws leaves
  // the file and the journal as they are.
  std::function<void()> beforePuttingBack;
};

// What recovery did with a journal standing.
struct Recovery {
  // Why what stands at the journal's name was not used and was left as it is (a link, not a
  // file, a user's who could not have changed the bank), in plain words naming the file,
  // its owner and what a teacher does; empty when nothing stood there, or it was dealt with.
  std::string refused;
  // The journal stays, blank or broken, where the folder refuses its removal (another
  // user's, in a sticky folder): harmless, and a write may write over it in place.
  bool blankStays = false;
};

class Journal {
 public:
  using Pages = std::map<std::uint32_t, std::vector<std::uint8_t>>;

  static std::string pathOf(const PageFile& file) { return file.path() + "-journal"; }

  // Claims the journal's name for the writes of one transaction: a journal standing there
  // is put back or cleared first (`checks`: recoverJournal's), then the name is made anew
  // with O_EXCL, a call that asks the file server even where a client caches names (so a
  // dead writer's journal is never missed); a blank one the folder keeps is written over in
  // place. Throws Error when the name cannot be had, and Error (Refused) when what stands
  // there is not trusted. REQUIRES: the caller holds the file's write lock for as long as
  // this lives; !file.readOnly().
  Journal(PageFile& file, RecoveryChecks checks);
  // Removes a claim that holds no saved pages; a journal of a write not retired stays, so
  // that the next opening puts the file back.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes and flushes `originals` (page number -> bytes as they are now) of a file that
  // was `sizeBefore` bytes long and whose page 0 is `page0`. Throws Error, leaving no whole
  // journal, when it cannot.
  void save(std::uint64_t sizeBefore, const Pages& originals, std::span<const std::uint8_t> page0);

  // Puts the saved pages back and cuts the file to its old size, flushed. Throws Error
  // when that fails; the journal then stays for the next opening.
  void rollBack();

  // The commit point. Throws Error when the journal can neither be removed nor blanked:
  // the write is then not saved, and the next opening rolls it back.
  void retire();

 private:
  void claim();
  bool lockHeld() const;

  PageFile& file_;
  std::string path_;
  RecoveryChecks checks_;
  FileHandle fd_;        // open while the name is claimed
  bool reused_ = false;  // a blank journal the folder keeps, written over in place
  std::vector<std::uint8_t> bytes_;
  bool saved_ = false;
};

// Finishes a write that was cut off (process killed, power lost): a whole journal, trusted,
// has its pages put back; it is then removed, or blanked through its descriptor where the
// folder refuses that, as is a broken one. What is not trusted is left as it is, and said
// in the result. Safe to cut off and run again any number of times. A file opened read-only
// is left as it is. Throws Error when the journal cannot be read, or the file cannot be put
// back. REQUIRES: the caller holds the write lock.
Recovery recoverJournal(PageFile& file, const RecoveryChecks& checks);

// Whether a journal may lie beside `file` (true also when the folder cannot be asked, or
// something other than a file stands there), so that a reader under the shared lock knows it
// must take the write lock and recover.
bool journalMayBeThere(const PageFile& file);

// The length of a whole journal whose first bytes are `header`, beside a bank of
// `pageSize`-byte pages now `bankSize` bytes long; none when the header is no journal's or
// does not fit that bank. Reads nothing but `header`.
std::optional<std::uint64_t> journalLength(std::span<const std::uint8_t> header,
                                           std::size_t pageSize, std::uint64_t bankSize);
// Whether `bytes` are a whole journal for such a bank (header, length, sum, page numbers).
bool wholeJournal(std::span<const std::uint8_t> bytes, std::size_t pageSize,
                  std::uint64_t bankSize);

}  // namespace mdb
