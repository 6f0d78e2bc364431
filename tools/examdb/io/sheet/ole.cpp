#include "tools/examdb/io/sheet/ole.h"

#include "mdb/words.h"
#include "tools/examdb/io/sheet/cells.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {
namespace {

// Whether `bytes` holds a directory entry of an OLE compound file called `name`: entries
// are 128 bytes on 128-byte boundaries (sectors are 512 or 4,096 bytes), the name in
// UTF-16LE at their start and its size in bytes, with the terminating zero, at 64.
bool hasOleEntry(std::string_view bytes, std::string_view name) {
  const std::size_t size = (name.size() + 1) * 2;
  for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128) {
    if (static_cast<unsigned char>(bytes[at + 64]) != size || bytes[at + 65] != 0) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = bytes[at + 2 * i] == name[i] && bytes[at + 2 * i + 1] == 0;
    if (same) return true;
  }
  return false;
}

}  // namespace

[[noreturn]] void refuseOle(std::string_view bytes, const std::string& name) {
  // A password-protected .xlsx is an OLE file holding the encrypted zip as a stream.
  if (hasOleEntry(bytes, "EncryptedPackage"))
    throw SheetError(mdb::words(tr_("'%s' is a password-protected (encrypted) workbook; save a "
                                    "copy without a password as .xlsx or .ods and import that."),
                                name.c_str()));
  if (hasOleEntry(bytes, "Workbook") || hasOleEntry(bytes, "Book"))
    throw SheetError(mdb::words(tr_("'%s' is an Excel 97-2003 workbook (.xls), which examdb does "
                                    "not read; save it as an Excel workbook (.xlsx) or "
                                    "OpenDocument spreadsheet (.ods) and import that."),
                                name.c_str()));
  throw SheetError(mdb::words(tr_("'%s' is an Office 97-2003 file (an OLE compound file) but not "
                                  "a workbook; save the questions as .xlsx, .ods or CSV and import "
                                  "that."),
                              name.c_str()));
}

}  // namespace examdb::sheet
