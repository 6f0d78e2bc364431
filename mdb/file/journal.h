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
// A journal is whole only when its size matches its header and the sum matches; anything
// else (cut off while being written, blanked, another file's) means the database was not
// yet touched, and is removed unread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mdb/page_file.h"

namespace mdb {

class Journal {
 public:
  using Pages = std::map<std::uint32_t, std::vector<std::uint8_t>>;

  static std::string pathOf(const PageFile& file) { return file.path() + "-journal"; }

  // Writes and flushes the journal of `originals` (page number -> bytes as they are now)
  // for a file that was `sizeBefore` bytes long. Throws Error, leaving no whole journal
  // behind, when it cannot. REQUIRES: the caller holds the file's write lock.
  Journal(PageFile& file, std::uint64_t sizeBefore, const Pages& originals);

  // Puts the saved pages back and cuts the file to its old size, flushed. Throws Error
  // when that fails; the journal then stays for the next opening.
  void rollBack();

  // The commit point. Throws Error when the journal can neither be removed nor blanked:
  // the write is then not saved, and the next opening rolls it back.
  void retire();

 private:
  PageFile& file_;
  std::vector<std::uint8_t> bytes_;
};

// Finishes a write that was cut off (process killed, power lost): a whole journal's pages
// are put back; any journal is then removed. Safe to cut off and run again any number of
// times. A file opened read-only is left as it is. Throws Error when the journal cannot be
// read, or the file cannot be put back. REQUIRES: the caller holds the write lock.
void recoverJournal(PageFile& file);

}  // namespace mdb
