#include "mdb/write/jet_refusal.h"

#include "mdb/error.h"
#include "mdb/jet_users.h"
#include "mdb/file/page_file.h"

namespace mdb::wr {
namespace {

void refuse(const std::string& bankPath, const JetUsers& users) {
  if (users.held)
    throw Error(openElsewhere(bankPath, users) + "; changes cannot be saved until it is closed.");
}

}  // namespace

void refuseWhileJetHolds(const PageFile& bank) {
  refuse(bank.path(), readJetUsers(bank));
}

void refuseWhileJetHolds(const std::string& path) {
  // The bank does not exist yet: the names are decoded as the new bank's code page would.
  refuse(path, readJetUsers(path, 1252));
}

}  // namespace mdb::wr
