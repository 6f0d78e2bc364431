#pragma once
// Reading an Office Open XML workbook (.xlsx, as Excel and LibreOffice save it): the
// workbook's sheets, styles and shared strings, then the chosen sheet's rows as they come.

#include <memory>

#include "tools/examdb/io/sheet/archive.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {

// The workbook in `archive`, whose parts say it is an .xlsx one. Throws SheetError when
// its workbook, relationships, styles or shared strings are damaged.
std::unique_ptr<Workbook> openXlsx(std::unique_ptr<Archive> archive);

}  // namespace examdb::sheet
