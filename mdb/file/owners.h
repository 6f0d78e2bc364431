#pragma once
// Who may change a bank: the one test by which a file found beside it (its undo copy, the
// link at its name) is trusted. Every name beside a bank may have been put there by anyone
// who can write the bank's folder; what such a file asks is done only when the one who
// left it could have changed the bank itself.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace mdb {

// Whether the user `uid` could write a file of status `bank`: root; the file's owner (who
// may give itself the right whatever the mode says); a member of the file's group where the
// mode lets the group write; anyone where it lets others write. A user the system does not
// know is in no group. Access control lists are not read: a right they give alone does not
// count.
bool couldWrite(uid_t uid, const struct stat& bank);

// The user's name for people ("teacher"), or "user 2001" when the system does not know it.
std::string userName(uid_t uid);

}  // namespace mdb
