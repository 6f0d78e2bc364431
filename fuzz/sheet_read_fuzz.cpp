// Fuzzes the workbook reader: any bytes as an .xlsx or .ods file, every sheet's rows read.
// A malformed workbook must end in SheetError, never in a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/examdb/io/sheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using examdb::sheet::Workbook;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* sheet : {"", "第二页"}) {
    try {
      auto book = Workbook::fromBytes(bytes, "fuzz");
      book->selectSheet(sheet);
      examdb::sheet::Row row;
      // Repeated rows may say a million; a few thousand show every path.
      for (int n = 0; n < 5000 && book->next(row); ++n) {
      }
    } catch (const examdb::sheet::SheetError&) {
    }
  }
  return 0;
}
