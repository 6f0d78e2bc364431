#pragma once
// The values of a table's complex columns (ACE: multi-value fields, attachments, memo
// history), read from the hidden tables that hold them, for showing as plain text: an
// attachment's file names, another field's values, joined by "; " in the order the
// hidden table holds them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mdb/format/table_def.h"

namespace mdb {

class DatabaseImpl;

struct ComplexValues {
  // Per column position (empty for other columns): the row's key -> its values' text.
  std::vector<std::unordered_map<std::uint32_t, std::string>> columns;

  const std::string* find(std::size_t column, std::uint32_t key) const {
    if (column >= columns.size()) return nullptr;
    auto it = columns[column].find(key);
    return it == columns[column].end() ? nullptr : &it->second;
  }
};

// The values of every complex column of `table`; null when it has none. REQUIRES: the
// read lock is held. Throws Corrupt where the hidden tables or MSysComplexColumns do not
// hold together.
std::shared_ptr<const ComplexValues> readComplexValues(const DatabaseImpl& db,
                                                       const StoredTable& table);

}  // namespace mdb
