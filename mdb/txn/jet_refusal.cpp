#include "mdb/txn/jet_refusal.h"

#include "mdb/catalog/jet_lock_file.h"
#include "mdb/error.h"
#include "mdb/file/page_file.h"

namespace mdb::txn {
namespace {

void refuse(const std::string& bankPath, const JetUsers& users) {
  if (users.held)
    throw Error(ErrorKind::HeldByJet,
                openElsewhere(bankPath, users) + "; changes cannot be saved until it is closed.");
}

}  // namespace

void refuseWhileJetHolds(const PageFile& bank) {
  refuse(bank.path(), readJetUsers(bank));
}

void refuseUndoWhileJetHolds(const PageFile& bank, const char* doing) {
  const JetUsers users = readJetUsers(bank);
  if (users.held)
    throw Error(ErrorKind::HeldByJet, openElsewhere(bank.path(), users) +
                                          ", and a save that was cut off must be undone before "
                                          "it can be " +
                                          doing + "; close that program, then try again.");
}

void refuseWhileJetHolds(const std::string& path) {
  // The bank does not exist yet: the names are decoded as the new bank's code page would.
  refuse(path, readJetUsers(path, 1252));
}

}  // namespace mdb::txn
