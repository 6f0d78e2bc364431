#pragma once
// Writes into ACE files (Access 2007-2019, .accdb) are refused until the writer keeps
// everything Access keeps there right: text keys in the sort order each text column names
// (ColumnPlace::sortLocale, sortVersion), complex and calculated columns. The one place
// that decides, asked for every table a write changes (the catalog included, for a new
// table) before anything is written; it may let tables through one by one as the writer
// learns them.

#include "mdb/format/table_def.h"

namespace mdb::wr {

class Pages;

// Throws Error when `table` of the bank `pages` writes into cannot be written: "'chose.accdb'
// is an Access 2007-2019 database, which this program reads but cannot change yet; make
// the changes in Access, or save it there as an Access 2002-2003 database (.mdb) to
// change it here."
void refuseUnwritable(Pages& pages, const StoredTable& table);

}  // namespace mdb::wr
