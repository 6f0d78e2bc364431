#pragma once
// One write at a time under the file's write lock: every page it changes read again under
// that lock, kept in memory, and written whole at commit in an order that leaves a
// readable file after each page, then flushed to disk, through the journal.
//
// Every write, whether a post of one row, an import, an update of many rows or a new
// bank's first rows, is one WriteTransaction and keeps the invariants of the bank's
// locking protocol, listed in txn/transaction.h (1-8 are the write's).
//
// The steps, and the function that takes each:
//
//   WriteTransaction()      txn::WriteLock (refuses a read-only file and a Jet user, takes
//                           the ExclusiveLock, claims the journal; a journal found is put
//                           back first), then Pages() (the file's size, its header and
//                           the pages the write is known to read, asked together)
//   Pages::read / edit      each page read under the lock, its original kept on first edit
//   TableWriter             rows, long values, index entries and maps, in memory
//   WriteTransaction::commit  Pages::commit: Journal::save (write, flush), Pager::writePage for
//                           each changed page in rank order, PageFile::sync, then
//                           Journal::retire and lockHeldThrough; on a failure,
//                           Journal::rollBack and retire. Where the lock may have been
//                           lost: relock, then holdsAsWritten / the rows' check, or
//                           undoStrays
//   ~WriteTransaction       releases the lock; a journal left whole is the next
//                           opening's to put back

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mdb/file/journal.h"
#include "mdb/file/page_file.h"
#include "mdb/format/bytes.h"
#include "mdb/format/header.h"
#include "mdb/format/index_page.h"
#include "mdb/format/page.h"
#include "mdb/pager/pager.h"
#include "mdb/schema.h"
#include "mdb/txn/transaction.h"

namespace mdb {
class Codepage;
}

namespace mdb::wr {

// Pages of one write. Reads go through the cache; edits are kept until commit().
class Pages {
 public:
  // Reads the file's size and header, and the pages `ahead` names (those a write of the
  // same kind read last time, and those its caller knows it will read) all at once, so that
  // on a share they cost one wait; a page named that is not in the file is not read.
  // REQUIRES: the caller holds the file's write lock for as long as this lives.
  explicit Pages(Pager& pager, const std::vector<std::uint32_t>& ahead = {});
  ~Pages();
  PageFile& file() { return file_; }
  Format format() const { return format_; }
  bool ace() const { return ace_; }  // an ACE file (write/ace_refusal.h)
  std::size_t pageSize() const { return pageSize_; }
  unsigned codePage() const { return codePage_; }
  const Codepage& codepage();  // of the header's code page, made when first asked for
  std::uint32_t pageCount() const { return pageCount_; }

  const ByteVec& read(std::uint32_t n);
  // Forgets every page read, so that a reading of many parts (the check, a table at a time)
  // keeps only those of the part at hand. REQUIRES: nothing edited; no page read before is
  // still referred to.
  void forgetRead();
  // Brings `pages` into the cache, each run of consecutive numbers in one read, so that a
  // scan of a table asks a share once per run rather than once per page. Pages past the
  // end of the file are left to read() to refuse.
  void readAhead(const std::vector<std::uint32_t>& pages);
  // Rank orders the writes at commit: lower first (data before index before maps before
  // definitions), new pages before everything.
  enum Rank { kData = 1, kIndex = 2, kMap = 3, kDefinition = 4, kGlobal = 5 };
  ByteVec& edit(std::uint32_t n, Rank rank);
  std::uint32_t allocate();  // a zeroed page past the end of the file
  // Index pages are edited parsed; a changed one is packed into its bytes before those
  // are next read and at commit.
  IndexPage& index(std::uint32_t n);
  void setIndex(std::uint32_t n, IndexPage page);
  void indexChanged(std::uint32_t n);
  bool isNew(std::uint32_t n) const { return n >= firstNew_; }

  // Writes and flushes the edits through `journal`; throws Error (full disk etc.) leaving
  // the file as it was, or, where even that fails, a journal that puts it back. Returns
  // false when the journal's removal, the commit point, was made while the lock may have
  // been lost (PageFile::lockHeldThrough): whether the write stands is then not known
  // until the file is read again under a fresh lock.
  bool commit(Journal& journal);
  // The pages the last commit() wrote, each as written (new pages included).
  bool holdsAsWritten(Pages& now);
  // Where a commit failed part way after its lock may have been lost, a page write its
  // client sent again after the reconnect may have landed after the journal was put back:
  // every page of `now` that still holds this write's bytes gets its old bytes again.
  // Returns whether any did. REQUIRES: commit() threw; `now` is under a fresh lock, the
  // journal put back first.
  bool undoStrays(Pages& now);
  std::size_t dirtyCount() const { return dirty_.size(); }
  // The pages this write has read from the file so far, in the order first read.
  const std::vector<std::uint32_t>& pagesRead() const { return pagesRead_; }

  // Data pages of the current write that may take more rows, per owner definition page.
  std::map<std::uint32_t, std::uint32_t> openDataPage;
  // Long value pages that may take more rows, per used-page map of their column (0: none).
  std::map<std::uint32_t, std::uint32_t> openLvalPage;

 private:
  Pager& pager_;
  Pager::Writing writing_{pager_};  // pages come from the file, never a reading's read-ahead
  PageFile& file_;
  Format format_ = Format::Jet4;
  bool ace_ = false;
  std::size_t pageSize_ = 4096;
  unsigned codePage_ = 1252;
  std::unique_ptr<Codepage> codepage_;
  std::uint32_t pageCount_ = 0;
  std::uint32_t firstNew_ = 0;
  std::uint64_t sizeBefore_ = 0;
  ByteVec page0_;  // as the write found it
  std::map<std::uint32_t, ByteVec> cache_;
  std::map<std::uint32_t, ByteVec> originals_;
  std::map<std::uint32_t, IndexPage> index_;
  std::set<std::uint32_t> indexDirty_;
  void packIndex(std::uint32_t n);  // existing pages as read, before any edit
  std::map<std::uint32_t, int> dirty_;
  std::vector<std::uint32_t> written_;  // by the last commit
  std::vector<std::uint32_t> pagesRead_;
  const ByteVec& keep(std::uint32_t n, ByteVec bytes);  // a page read from the file
  void setHeader(const HeaderInfo& header);             // with sizeBefore_ known
};

// The format and code page of a header of a file this engine can write, the file at `path`.
// Throws Error (Refused) for files that are not Jet 3/4, newer, or encrypted.
HeaderInfo writableHeader(std::span<const std::uint8_t> header, const std::string& path);

// Takes the file's write lock, waiting up to `timeout`, and claims the journal (putting
// back a write that was cut off). Refuses read-only files, and banks a Jet program holds
// open (txn/jet_refusal.h), before anything is written, the journal included.
class WriteTransaction {
 public:
  // `ahead`: pages to read together with the header (Pages()).
  explicit WriteTransaction(Pager& pager,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5),
                            const std::vector<std::uint32_t>& ahead = {});
  // Over a file no pager reads yet: one of its own.
  explicit WriteTransaction(PageFile& file,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  Pages& pages() { return *pages_; }

  // Whether the rows this write changed hold, in `now` (the file read again), what `written`
  // (this write's pages) holds.
  using RowsCheck = std::function<bool(Pages& written, Pages& now)>;
  // Pages::commit, and a write that returns has been saved. Where the lock may have been
  // lost while the journal was removed, the outcome is learnt under a fresh lock (the file
  // put back first where a journal stands): saved when every page written still holds this
  // write's bytes or, short of that, when `rowsHold` finds its rows as written; otherwise
  // Error (ConnectionLost) says it was not saved, or that whether it was is not known.
  // A commit that failed once the lock may have been lost has its stray pages undone
  // (Pages::undoStrays) before its Error goes on.
  void commit(const RowsCheck& rowsHold = {});

 private:
  std::unique_ptr<Pager> owned_;  // when made over a file alone
  Pager& pager_;
  PageFile& file_;
  txn::WriteLock lock_;
  std::unique_ptr<Pages> pages_;
};

}  // namespace mdb::wr
