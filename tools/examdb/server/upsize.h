#pragma once
// examdb convert onto a PostgreSQL server: every user table of a bank, with its rows,
// column kinds, primary key, indexes and auto-numbers, made on the server in one
// transaction (COPY for the rows), or nothing.

#include <string_view>

#include "tools/examdb/commands.h"

namespace examdb {

// True for a libpq connection string or URI ("postgresql://...", "service=exam",
// "host=db dbname=exam") rather than a file's name.
bool namesServer(std::string_view target);

// SOURCE TARGET: to the server when TARGET names one, else convertBank.
int convertBankOrServer(Args args);

}  // namespace examdb
