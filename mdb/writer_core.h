#pragma once
// The writing half of the engine and its check, in one include: pages of a write, tables
// as the writer reads them, row writes, the consistency check.

#include "mdb/check/check.h"
#include "mdb/write/pages.h"
#include "mdb/write/table.h"
#include "mdb/write/table_writer.h"
