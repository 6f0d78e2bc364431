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
// A journal is whole only when its size matches its header and the sum matches; anything
// else (cut off while being written, blanked, a claim never written, another file's) means
// the database was not yet touched, and is removed unread.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mdb/file/page_file.h"
#include "mdb/file/vfs.h"

namespace mdb {

class Journal {
 public:
  using Pages = std::map<std::uint32_t, std::vector<std::uint8_t>>;

  static std::string pathOf(const PageFile& file) { return file.path() + "-journal"; }

  // Claims the journal's name for the writes of one transaction: a journal standing there
  // is put back or cleared first, then the name is made anew with O_EXCL, a call that asks
  // the file server even where a client caches names (so a dead writer's journal is never
  // missed). Throws Error when the name cannot be had. REQUIRES: the caller holds the
  // file's write lock for as long as this lives; !file.readOnly().
  explicit Journal(PageFile& file);
  // Removes a claim that holds no saved pages; a journal of a write not retired stays, so
  // that the next opening puts the file back.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes and flushes `originals` (page number -> bytes as they are now) of a file that
  // was `sizeBefore` bytes long. Throws Error, leaving no whole journal, when it cannot.
  void save(std::uint64_t sizeBefore, const Pages& originals);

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
  FileHandle fd_;  // open while the name is claimed
  std::vector<std::uint8_t> bytes_;
  bool saved_ = false;
};

// Finishes a write that was cut off (process killed, power lost): a whole journal's pages
// are put back; any journal is then removed. Safe to cut off and run again any number of
// times. A file opened read-only is left as it is. Throws Error when the journal cannot be
// read, or the file cannot be put back. `beforePuttingBack` runs once a whole journal is
// found, before anything is written; an Error it throws leaves the file and the journal as
// they are. REQUIRES: the caller holds the write lock.
void recoverJournal(PageFile& file, const std::function<void()>& beforePuttingBack = {});

// Whether a journal may lie beside `file` (true also when the folder cannot be asked), so
// that a reader under the shared lock knows it must take the write lock and recover.
bool journalMayBeThere(const PageFile& file);

}  // namespace mdb
