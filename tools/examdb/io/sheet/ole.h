#pragma once
// An OLE compound file's first bytes say nothing of what it holds: its directory tells an
// Excel 97-2003 workbook (.xls) and a password-protected one, each refused in its own words.

#include <string>
#include <string_view>

namespace examdb::sheet {

// Throws SheetError saying what the OLE compound file in `bytes` (all of it: the directory
// may lie anywhere) is, and what to save instead; `name` is how messages call the file.
[[noreturn]] void refuseOle(std::string_view bytes, const std::string& name);

}  // namespace examdb::sheet
