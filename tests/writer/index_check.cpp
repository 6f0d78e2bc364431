/*
 * Finds index entries that sit in a leaf but cannot be reached by searching from the root. The
 * engine supplies only the root pages, read from the table definitions; OtherReader both lists the
 * leaf entries and searches for each, so the engine's own search never judges its trees.
 */
#include "tests/writer/index_check.h"

#include "mdb/file/page_file.h"
#include "mdb/write/table.h"
#include "tests/writer/other_reader.h"

namespace writer_test {
std::vector<IndexRoot> indexRoots(const std::string& path) {
  mdb::PageFile f(path);
  // Never committed: the transaction only provides the pages that the table functions read.
  mdb::wr::WriteTransaction tx(f);
  std::vector<IndexRoot> out;
  for (const auto& e : mdb::wr::listTables(tx.pages())) {
    auto t = mdb::wr::tableInWriteAt(tx.pages(), e.definitionPage, e.name);
    for (const auto& idx : t.realIndexes) out.push_back({e.name, idx.name, idx.firstPage});
  }
  return out;
}

std::vector<std::string> lostEntries(const std::string& path) {
  OtherReader reader(path);
  std::vector<std::string> out;
  for (const auto& ir : indexRoots(path)) {
    const auto entries = reader.leafEntries(ir.root);
    std::size_t lost = 0;
    for (const auto& e : entries) lost += !reader.finds(ir.root, e);
    if (lost)
      out.push_back(ir.table + "." + ir.index + ": " + std::to_string(lost) + " of " +
                    std::to_string(entries.size()));
  }
  return out;
}

}  // namespace writer_test
