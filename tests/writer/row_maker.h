#pragma once
// Values for new rows of any table, made from a sequence number: distinct for every number
// below 2^31 in each Long, Text, floating and date column, spread over the key range so
// rows land all through an index, not only at its end. Auto-numbers and kinds an index key
// cannot hold are left to the engine or null.

#include <cstdint>
#include <vector>

#include "mdb/rows.h"
#include "mdb/schema.h"
#include "mdb/write/table_writer.h"

namespace writer_test {

std::vector<mdb::Assignment> makeRow(const mdb::TableDef& table, std::uint64_t seq);
std::vector<mdb::wr::Assigned> makeRow(const mdb::StoredTable& table, std::uint64_t seq);

}  // namespace writer_test
