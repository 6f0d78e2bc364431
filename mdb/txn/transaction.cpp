#include "mdb/txn/transaction.h"

#include <vector>

#include "mdb/error.h"
#include "mdb/file/journal.h"
#include "mdb/format/header.h"
#include "mdb/txn/jet_refusal.h"
#include "mdb/words.h"

namespace mdb::txn {
namespace {

constexpr std::chrono::seconds kReadWait{5};

}  // namespace

std::size_t bankPageSize(PageFile& file) {
  if (file.pageSize() != 0) return file.pageSize();  // the opening checked its header
  std::vector<std::uint8_t> head(kHeaderBytes);
  HeaderInfo header;
  if (file.sizeBytes() < kHeaderBytes) throw Error(ErrorKind::Refused, notAnAccessFile(file));
  file.readAt(0, head);
  if (readHeader(head, header) != HeaderVerdict::Ok)
    throw Error(ErrorKind::Refused, notAnAccessFile(file));
  file.setPageSize(header.layout->pageSize);
  return file.pageSize();
}

std::string notAnAccessFile(const PageFile& file) {
  return words(tr_("'%s' is not an Access database, or it is of a newer format; nothing beside "
                   "it was used."),
               file.path().c_str());
}

namespace {

// Puts back a journal standing beside `file`, unless a Jet user holds the bank
// (`doing`: what the refusal says cannot be done until it is closed). Returns why what
// stood there was left as it is (empty: nothing did, or it was dealt with).
std::string putBack(PageFile& file, const char* doing) {
  try {
    return recoverJournal(file, {[&] { return bankPageSize(file); },
                                 [&] { refuseUndoWhileJetHolds(file, doing); }})
        .refused;
  } catch (const Error& e) {
    // The put-back runs under a write's lock, whose words ("…while saving, so the change was
    // not saved") are not those of a reader or a check, who saved nothing.
    if (e.kind() != ErrorKind::ConnectionLost) throw;
    throw Error(ErrorKind::ConnectionLost,
                // TRANSLATORS: %s is "read" or "checked".
                words(tr_("The connection to the file server was interrupted while a save that "
                          "was cut off was being undone, so the database could not be %s. Try "
                          "again."),
                      doing));
  }
}

// False when the file system takes no locks: the file is then read unlocked, as a
// read-only file is.
template <class Lock>
bool take(std::optional<Lock>& lock, PageFile& file) {
  try {
    lock.emplace(file, kReadWait);
    return true;
  } catch (const Error& e) {
    // Held by a writer all along: say so.
    if (e.kind() == ErrorKind::Locked)
      throw Error(ErrorKind::Locked,
                  words(tr_("Could not read '%s'; it is being written by another user."),
                        file.path().c_str()));
    return false;
  }
}

}  // namespace

void ReadTransaction::finish() const {
  if (!file_.lockHeldThrough())
    throw Error(ErrorKind::ConnectionLost,
                tr_("The connection to the file server was interrupted while reading the database. "
                    "Try again."));
}

ReadTransaction::ReadTransaction(PageFile& file) : file_(file) {
  if (file.readOnly()) return;
  if (!take(shared_, file)) return;
  if (journalMayBeThere(file)) {
    // A write cut off part way left its journal: put the file back under the write lock
    // before reading it (another reader may have done so meanwhile; then there is none).
    shared_.reset();
    if (!take(exclusive_, file)) return;
    // What is not trusted is left, and the bank read as it stands: a journal refused is one
    // its writer could not have left, so the bank holds no write of theirs half done.
    // TRANSLATORS: completes "...so the database could not be %s" and "...before it can be %s".
    putBack(file, tr_("read"));
  }
}

CheckTransaction::CheckTransaction(PageFile& file) {
  if (file.readOnly()) return;
  lock_.emplace(file, kReadWait);
  refused_ = putBack(file, tr_("checked"));
}

WriteLock::WriteLock(PageFile& file, std::chrono::milliseconds timeout)
    : file_(file), timeout_(timeout) {
  if (file.readOnly())
    throw Error(ErrorKind::ReadOnly, tr_("Cannot update. Database or object is read-only."));
  if (auto refusal = file.linkRefusal()) throw Error(ErrorKind::Refused, *refusal);
  take();
}

void WriteLock::take() {
  // Jet's lock file is looked up before the lock, so that the two lookups by name are not
  // made while other PCs wait; a lock that had to wait for another writer asks again.
  refuseWhileJetHolds(file_);
  lock_.emplace(file_, timeout_);
  if (lock_->waited()) refuseWhileJetHolds(file_);
  journal_.emplace(file_, RecoveryChecks{[this] { return bankPageSize(file_); }, {}});
}

bool WriteLock::relock() {
  journal_.reset();
  lock_.reset();  // a lock that may have been lost opens the file afresh at the next
  try {
    take();
    return true;
  } catch (const Error&) {
    journal_.reset();
    lock_.reset();
    return false;
  }
}

}  // namespace mdb::txn
