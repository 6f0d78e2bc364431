#pragma once
// examdb tables, schema, export and import where FILE names a PostgreSQL database (a libpq
// connection string or URI): its schema's tables (the first of search_path) seen as the
// bank's, each column by its nearest Jet 4 kind, so a bank moved there by examdb convert
// shows and exports as the file did.

#include "tools/examdb/commands.h"

namespace examdb {

// Each takes the command's arguments; on a server it does the command there, else it
// hands the arguments to the file's command unchanged.
int listTablesOrServer(Args args);
int showSchemaOrServer(Args args);
int exportTableOrServer(Args args);
int importOrServer(Args args);

}  // namespace examdb
