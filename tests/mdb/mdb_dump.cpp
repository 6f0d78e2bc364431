// Prints a table's rows, one per line, values tab-separated in their plain text form
// (tabs, line breaks and backslashes escaped), or the user tables when no table is named.
// A development aid for comparing the engine with other readers.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/recordset.h"
#include "mdb/api/snapshot_recordset.h"

namespace {

// Backslashes are escaped too, so the output stays unambiguous: a real tab prints as \t, while a
// backslash followed by the letter t prints as \\t. Bytes of multi-byte UTF-8 characters never
// equal these ASCII ones and pass through whole.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 a database error caught below, 0 success.
  if (argc < 2) {
    std::cerr << "usage: mdb_dump FILE [TABLE]\n";
    return 2;
  }
  try {
    auto db = mdb::Database::open(argv[1]);
    if (argc == 2) {
      for (const auto& name : db->tableNames()) std::cout << name << '\n';
      return 0;
    }
    // Must be tested before the plain argc > 3 branch below, which would otherwise take --stats as
    // its own.
    if (argc > 3 && std::string(argv[3]) == "--stats") {  // time to open, snapshot size
      auto start = std::chrono::steady_clock::now();
      auto rs = db->openTable(argv[2]);
      // Taken before the walk over the rows, so only openTable is timed.
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::size_t text = 0;
      for (; !rs->eof(); rs->moveNext())
        for (std::size_t c = 0; c < rs->columns().size(); ++c) {
          mdb::Value v = rs->value(c);
          // The pointer is null for values that hold no string, so only text counts, in bytes
          // rather than characters.
          if (auto* s = v.as<std::string>()) text += s->size();
        }
      std::size_t held = 0;
      // The pointer form of the cast gives null for another kind of recordset, and held then stays
      // 0.
      if (auto* snap = dynamic_cast<mdb::SnapshotRecordset*>(rs.get()))
        held = snap->snapshot().memoryBytes();
      std::cout << "rows " << rs->size() << " open " << took.count() * 1000 << " ms, text " << text
                << " bytes, snapshot " << held << " bytes\n";
      return 0;
    }
    if (argc > 3) {  // any third argument: the table's columns and indexes
      mdb::TableDef t = db->table(argv[2]);
      for (const auto& c : t.columns)
        std::cout << c.name << '\t' << mdb::kindName(c.kind) << '\t' << c.length
                  << (c.fixed ? "\tfixed" : "\tvar") << (c.autoNumber ? "\tauto" : "")
                  << (c.updatable ? "" : "\treadonly") << '\n';
      for (const auto& i : t.indexes) {
        std::cout << "index " << i.name << (i.primaryKey ? " pk" : "")
                  << (i.unique ? " unique" : "") << (i.foreignKey ? " fk" : "") << ':';
        // An index column stores a position in t.columns, not a name.
        for (auto& ic : i.columns)
          std::cout << ' ' << t.columns[ic.column].name << (ic.ascending ? "" : " desc");
        std::cout << '\n';
      }
      return 0;
    }
    auto rs = db->openTable(argv[2]);
    for (; !rs->eof(); rs->moveNext()) {
      for (std::size_t c = 0; c < rs->columns().size(); ++c) {
        // Written before each value but the first, so three columns give two tabs and no trailing
        // one.
        if (c) std::cout << '\t';
        std::cout << escape(rs->value(c).toText());
      }
      std::cout << '\n';
    }
  } catch (const mdb::Error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
