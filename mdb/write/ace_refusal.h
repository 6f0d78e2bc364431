#pragma once
// What the writer leaves alone in ACE files (Access 2007-2019, .accdb), decided in one
// place before anything is written. Rows of their tables are written as in Jet 4, whose
// row, page and index layouts ACE keeps. Refused:
//  - new tables: the catalog of an ACE file holds more than the writer keeps;
//  - tables with calculated columns: Access works their values out from other columns;
//  - new rows in tables with complex columns (attachments, multi-value fields): each row
//    holds a key into a hidden table the writer does not keep;
//  - values for complex and calculated columns themselves.
// Text keys in sort orders the writer cannot encode are refused per index by indexKey
// (write/table.h), ACE or not.

#include <cstddef>
#include <string>

#include "mdb/format/table_def.h"

namespace mdb::wr {

class Pages;

// Throws Error (Refused) when no row of `table` may be changed.
void refuseUnwritable(Pages& pages, const StoredTable& table);
// Throws Error (Refused) when `table` may take no new row.
void refuseAppend(Pages& pages, const StoredTable& table);
// Throws Error (Refused) when the writer never stores a value in `column` of `table`.
void refuseAssigned(const StoredTable& table, std::size_t column);
// Throws Error (Refused) when the bank of `pages` takes no new table `name`.
void refuseNewTable(Pages& pages, const std::string& name);

}  // namespace mdb::wr
