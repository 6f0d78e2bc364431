#include "mdb/write/ace_refusal.h"

#include <filesystem>

#include "mdb/error.h"
#include "mdb/write/pages.h"

namespace mdb::wr {

void refuseUnwritable(Pages& pages, const StoredTable&) {
  if (!pages.ace()) return;
  throw Error(ErrorKind::ReadOnly,
              "'" + std::filesystem::path(pages.file().path()).filename().string() +
                  "' is an Access 2007-2019 database, which this program reads but cannot change "
                  "yet; make the changes in Access, or save it there as an Access 2002-2003 "
                  "database (.mdb) to change it here.");
}

}  // namespace mdb::wr
