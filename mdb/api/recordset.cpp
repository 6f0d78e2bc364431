#include "mdb/recordset.h"

#include "mdb/names.h"

// What every recordset does alike, whatever holds its rows.
namespace mdb {

void Recordset::readRow(RowSink& sink) const {
  const std::vector<Column>& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i) sink.put(i, cols[i].kind, value(i));
}

int Recordset::findColumn(std::string_view name) const {
  const auto& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (sameName(cols[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace mdb
