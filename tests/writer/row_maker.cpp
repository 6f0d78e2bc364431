/*
 * Builds one row of test values for a table from its definition and a sequence number. The first
 * overload scatters the number and shapes it to each column's kind; the second runs the first on a
 * stored table's definition and repacks the result for the table writer.
 */
#include "tests/writer/row_maker.h"

#include <string>

namespace writer_test {

std::vector<mdb::Assignment> makeRow(const mdb::TableDef& table, std::uint64_t seq) {
  using mdb::Kind;
  // A bijection of [0, 2^31 - 1): the Lehmer generator's step, so distinct numbers give
  // distinct values in a scattered order.
  const std::int64_t mixed = static_cast<std::int64_t>((seq + 1) * 48271 % 2147483647);
  std::vector<mdb::Assignment> out;
  const auto& cols = table.columns;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const auto& c = cols[i];
    // No entry is made for this column, so positions in the result can differ from column numbers;
    // each entry carries its own.
    if (c.autoNumber) continue;
    mdb::Value v;
    switch (c.kind) {
      case Kind::Boolean:
        v = mdb::Value(seq % 2 == 0);
        break;
      case Kind::Byte:
        // Wraps to 0..255, so values repeat: seq 0 gives 48271 % 256 = 143.
        v = mdb::Value(std::int64_t{mixed % 256});
        break;
      case Kind::Integer:
        v = mdb::Value(std::int64_t{mixed % 32768});
        break;
      case Kind::Long:
        v = mdb::Value(std::int64_t{mixed});
        break;
      case Kind::BigInt:
        // Puts the number in both 32-bit halves; as it stays below 2^31 - 1, the sum fits in 63
        // bits.
        v = mdb::Value(std::int64_t{mixed} * 4294967296 + mixed);
        break;
      case Kind::Currency:
        v = mdb::Value(mdb::Currency{mixed * 10000});
        break;
      case Kind::Single:
        // At most 999999.5, which a 24-bit float mantissa holds exactly.
        v = mdb::Value(static_cast<double>(mixed % 1000000) + 0.5);
        break;
      case Kind::Double:
        v = mdb::Value(static_cast<double>(mixed) + 0.25);
        break;
      case Kind::DateTime:
        // One step is one second, counted in days from day 30000.
        v = mdb::Value(mdb::DateTime{30000.0 + static_cast<double>(mixed) / 86400.0});
        break;
      case Kind::Text:
      case Kind::Memo: {
        std::string s = "k";  // appended: GCC 12 -O3 reports a false overlap for "k" + ...
        s += std::to_string(mixed);
        const std::size_t room = c.kind == Kind::Memo ? 255 : c.length;
        // Keeps the tail, where neighbouring numbers differ: for length 5, "k48271" becomes
        // "48271". A length of 0 leaves the value null.
        if (s.size() > room) s = s.substr(s.size() - room);
        if (!s.empty()) v = mdb::Value(s);
        break;
      }
      default:
        break;  // binary, long binary, replication id, decimal: null
    }
    out.push_back({i, std::move(v)});
  }
  return out;
}

std::vector<mdb::wr::Assigned> makeRow(const mdb::StoredTable& table, std::uint64_t seq) {
  std::vector<mdb::wr::Assigned> out;
  for (mdb::Assignment& a : makeRow(table.def, seq)) out.push_back({a.column, std::move(a.value)});
  return out;
}

}  // namespace writer_test
