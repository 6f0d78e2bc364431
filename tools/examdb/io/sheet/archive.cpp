/*
 * Unpacks parts in pieces, charging each piece to the archive's shared budget.
 */
#include "tools/examdb/io/sheet/archive.h"

namespace examdb::sheet {

std::size_t Part::read(char* buffer, std::size_t n) {
  const zip_int64_t got = zip_fread(file_.get(), buffer, n);
  // Cast to unsigned below, -1 would become a huge count.
  if (got < 0) archive_.damaged(name_, file_.get());
  archive_.count(static_cast<std::size_t>(got));
  done_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

}  // namespace examdb::sheet
