#pragma once
// examdb convert onto a PostgreSQL server and back: every user table of a bank, with its
// rows, column kinds, primary key, indexes and auto-numbers, made on the server in one
// transaction (COPY for the rows), or nothing; and every table of the server's schema
// (the first of search_path) made into a new Access 2002-2003 bank.

#include <string_view>

#include "tools/examdb/commands.h"

namespace examdb {

// True for a libpq connection string or URI ("postgresql://...", "service=exam",
// "host=db dbname=exam") rather than a file's name.
bool namesServer(std::string_view target);

// SOURCE TARGET: to the server when TARGET names one, from it when SOURCE does, else
// convertBank.
int convertBankOrServer(Args args);

}  // namespace examdb
