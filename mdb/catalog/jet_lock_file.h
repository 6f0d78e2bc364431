#pragma once
// Reading Jet's lock file beside a bank into the users it names (jet_users.h): the names
// decoded in the bank's code page, over file/lock_file.h, which reads the file's entries
// and says which count as live (and why that holds on a network share too). One lock
// file, in two layers: the file's bytes and locks below the format, its names above it.

#include <string>

#include "mdb/jet_users.h"

namespace mdb {

class PageFile;

// Reads the lock file beside the bank at `bankPath`, decoding its names with Windows code
// page `codePage` (the bank's: the lock file's names are 8-bit in both Jet 3 and Jet 4).
// The lock file is only read; a missing one names no one. Throws Error with a
// plain sentence when it exists but cannot be read or its locks cannot be tested.
// REQUIRES: the runtime is started (mdb/runtime.h).
JetUsers readJetUsers(const std::string& bankPath, unsigned codePage);
// The same for an open bank, with the code page its header names (1252 when it names
// none it can be read for).
JetUsers readJetUsers(const PageFile& bank);

}  // namespace mdb
