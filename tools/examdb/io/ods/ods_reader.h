#pragma once
// Reading an OpenDocument spreadsheet (.ods, as LibreOffice Calc saves it): content.xml,
// read up to the end of the chosen sheet.

#include <memory>

#include "tools/examdb/io/sheet/archive.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {

// The spreadsheet in `archive`, whose mimetype says it is an .ods one.
std::unique_ptr<Workbook> openOds(std::unique_ptr<Archive> archive);

}  // namespace examdb::sheet
