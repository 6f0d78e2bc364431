#include "mdb/recordset.h"

#include "mdb/names.h"

// What every recordset does alike, whatever holds its rows.
namespace mdb {

void Recordset::readRow(RowSink& sink) const {
  const std::vector<Column>& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Value v = value(i);
    const std::string* text = v.as<std::string>();
    if (v.isNull())
      sink.null(i);
    else if (text && (cols[i].kind == Kind::Text || cols[i].kind == Kind::Memo))
      sink.text(i, *text);
    else
      sink.value(i, v);
  }
}

int Recordset::findColumn(std::string_view name) const {
  const auto& cols = columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (sameName(cols[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace mdb
