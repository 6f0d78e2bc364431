#include "mdb/txn/jet_refusal.h"

#include "mdb/catalog/jet_lock_file.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"
#include "mdb/words.h"

namespace mdb::txn {
namespace {

void refuse(const std::string& bankPath, const JetUsers& users) {
  if (users.held)
    throw Error(ErrorKind::HeldByJet,
                // TRANSLATORS: %s is "'chose.mdb' is open in another program on PC1 (user t)".
                words(tr_("%s; changes cannot be saved until it is closed."),
                      openElsewhere(bankPath, users).c_str()));
}

}  // namespace

void refuseWhileJetHolds(const PageFile& bank) {
  refuse(bank.path(), readJetUsers(bank));
}

void refuseUndoWhileJetHolds(const PageFile& bank, const char* doing) {
  const JetUsers users = readJetUsers(bank);
  if (users.held)
    throw Error(ErrorKind::HeldByJet,
                words(tr_("%s, and a save that was cut off must be undone before it can be %s; "
                          "close that program, then try again."),
                      openElsewhere(bank.path(), users).c_str(), doing));
}

void refuseWhileJetHolds(const std::string& path) {
  // The bank does not exist yet: the names are decoded as the new bank's code page would.
  refuse(path, readJetUsers(path, 1252));
}

}  // namespace mdb::txn
