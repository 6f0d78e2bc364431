// Rows cannot be written yet: every write is refused as on a read-only database.
#include "mdb/error.h"
#include "mdb/writer.h"

namespace mdb {

WrittenRow updateRow(DatabaseImpl&, const StoredTable&, std::uint32_t, const std::vector<Value>&,
                     const std::vector<Assignment>&) {
  throw Error("Cannot update. Database or object is read-only.");
}

WrittenRow appendRow(DatabaseImpl&, const StoredTable&, const std::vector<Assignment>&) {
  throw Error("Cannot update. Database or object is read-only.");
}

}  // namespace mdb
