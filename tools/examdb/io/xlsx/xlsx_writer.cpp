/*
 * Builds a one-sheet workbook through libxlsxwriter, row by row. The constructor sets up the book,
 * the sheet and the cell formats; the cell methods write into the current row and record how wide
 * each column's text is; ending a row moves the row counter on. Closing turns the recorded widths
 * into column widths and hands the book to the library, which writes and frees it. The calls must
 * come in that order: header, then each row's cells and its end, then the close.
 */
#include "tools/examdb/io/xlsx/xlsx_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "mdb/value.h"
#include "mdb/words.h"
#include "tools/examdb/io/sheet/number_format.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {
namespace {

constexpr std::size_t kMaxRows = 1048576;    // rows a sheet has, the header's among them
constexpr std::size_t kMaxCellText = 32767;  // characters a cell holds
constexpr double kMinWidth = 6, kMaxWidth = 60;

// True for characters that take two columns, such as Hangul syllables, CJK and full-width forms.
// Half-width katakana, from 0xFF61 on, fall between two ranges and count as one.
bool wide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Characters of UTF-8 text (bytes that do not continue a sequence).
std::size_t characters(std::string_view utf8) {
  // A byte of the form 10xxxxxx continues a character, and any other starts one: "é" is C3 A9 and
  // counts once.
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// A sheet name Excel takes: at most 31 characters, none of []:*?/\ , not empty.
std::string sheetNameFrom(const std::string& name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    // Grows to the length of the whole character, so that the cut at 31 never splits one.
    std::size_t n = 1;
    while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
    if (chars == 31) break;
    const char c = name[i];
    // A forbidden character becomes "_", so "A/B" gives "A_B". strchr also finds the closing zero
    // of its list, so a zero byte in the name is replaced too.
    out += std::strchr("[]:*?/\\", c) && n == 1 ? std::string("_") : name.substr(i, n);
    ++chars;
    i += n;
  }
  // Excel refuses a name with an apostrophe at either end, so such a name is replaced as a whole.
  if (out.empty() || out.front() == '\'' || out.back() == '\'') out = "Sheet1";
  return out;
}

}  // namespace

std::size_t displayWidth(std::string_view utf8) {
  std::size_t widest = 0, line = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t c = b;
    std::size_t n = 1;
    // The lead byte gives the length, and its low bits begin the code point. For E4 B8 AD, c goes
    // from 0x4 to 0x138 to 0x4E2D, which is a wide character.
    if (b >= 0xF0) {
      c = b & 0x07, n = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F, n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F, n = 2;
    }
    // Also stops at the end of the text, so a sequence cut short is not read past it.
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    line += wide(c) ? 2 : 1;
  }
  return std::max(widest, line);
}

// The sheet and the formats belong to book and go when it is freed. book is null once close() has
// passed it on.
struct XlsxWriter::Impl {
  std::string path, name;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format *bold = nullptr, *text = nullptr, *wrapped = nullptr, *day = nullptr,
             *moment = nullptr;
  std::vector<std::string> names;
  std::vector<std::size_t> widths;
  std::size_t row = 0;  // the row being written; 0 is the header's

  // Grows the list as needed, since a cell may stand in a column the header did not name.
  void fit(std::size_t column, std::size_t width) {
    if (widths.size() <= column) widths.resize(column + 1, 0);
    widths[column] = std::max(widths[column], width);
  }
  std::string columnLabel(std::size_t column) const {
    return column < names.size() ? mdb::words(tr_("column '%s'"), names[column].c_str())
                                 : mdb::words(tr_("column %s"), columnName(column).c_str());
  }
  // libxlsxwriter reports a failed write only by its return value. The row in the message counts
  // below the header, so the first row of data is 1.
  void check(lxw_error e, std::size_t column) const {
    if (e == LXW_NO_ERROR) return;
    throw SheetError(
        mdb::words(tr_("Row %s, %s: the value cannot be written to the workbook (%s)."),
                   std::to_string(row).c_str(), columnLabel(column).c_str(), lxw_strerror(e)));
  }
};

XlsxWriter::XlsxWriter(const std::string& path, const std::string& name,
                       const std::string& sheetName)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->name = name;
  // Each row goes to a temporary file once the next begins: the whole table is never held.
  lxw_workbook_options options{};
  // In this mode a row can no longer be changed once a later one has begun, so cells must come row
  // by row.
  options.constant_memory = LXW_TRUE;
  impl_->book = workbook_new_opt(path.c_str(), &options);
  if (!impl_->book) throw std::bad_alloc();
  impl_->sheet = workbook_add_worksheet(impl_->book, sheetNameFrom(sheetName).c_str());
  // With nullptr the library picks a name of its own, in case it refuses the one made above.
  if (!impl_->sheet) impl_->sheet = workbook_add_worksheet(impl_->book, nullptr);
  if (!impl_->sheet) throw SheetError(tr_("Could not start the workbook's sheet."));
  impl_->bold = workbook_add_format(impl_->book);
  format_set_bold(impl_->bold);
  // Text cells keep the text format, so that a value typed over one in Excel stays text.
  impl_->text = workbook_add_format(impl_->book);
  format_set_num_format(impl_->text, "@");
  impl_->wrapped = workbook_add_format(impl_->book);
  format_set_num_format(impl_->wrapped, "@");
  format_set_text_wrap(impl_->wrapped);  // shows a text's line breaks
  impl_->day = workbook_add_format(impl_->book);
  format_set_num_format(impl_->day, "yyyy-mm-dd");
  impl_->moment = workbook_add_format(impl_->book);
  format_set_num_format(impl_->moment, "yyyy-mm-dd hh:mm:ss");
}

XlsxWriter::~XlsxWriter() {
  if (impl_->book) lxw_workbook_free(impl_->book);
}

void XlsxWriter::header(const std::vector<std::string>& names) {
  impl_->names = names;
  for (std::size_t c = 0; c < names.size(); ++c) {
    impl_->check(worksheet_write_string(impl_->sheet, 0, static_cast<lxw_col_t>(c),
                                        names[c].c_str(), impl_->bold),
                 c);
    impl_->fit(c, displayWidth(names[c]) + 2);  // bold is wider
  }
  worksheet_freeze_panes(impl_->sheet, 1, 0);
  // Set last, so that an error in the header is reported as row 0.
  impl_->row = 1;
}

void XlsxWriter::text(std::size_t column, std::string_view utf8) {
  // The limit is in characters and not bytes: 20,000 Chinese characters take 60,000 bytes and
  // still fit.
  if (characters(utf8) > kMaxCellText)
    throw SheetError(
        mdb::words(tr_("Row %s, %s: the text has %s characters, more than the 32,767 a "
                       "spreadsheet cell holds."),
                   std::to_string(impl_->row).c_str(), impl_->columnLabel(column).c_str(),
                   std::to_string(characters(utf8)).c_str()));
  // The library wants a zero-terminated text, which a string_view does not promise.
  const std::string s(utf8);
  const bool lines = s.find('\n') != std::string::npos;
  impl_->check(worksheet_write_string(impl_->sheet, static_cast<lxw_row_t>(impl_->row),
                                      static_cast<lxw_col_t>(column), s.c_str(),
                                      lines ? impl_->wrapped : impl_->text),
               column);
  impl_->fit(column, displayWidth(s));
}

void XlsxWriter::number(std::size_t column, double value) {
  impl_->check(worksheet_write_number(impl_->sheet, static_cast<lxw_row_t>(impl_->row),
                                      static_cast<lxw_col_t>(column), value, nullptr),
               column);
  impl_->fit(column, generalText(value).size());
}

// Day 61 is 1900-03-01, and 2958466 is the day after 9999-12-31. The lower bound is tested as
// !(days >= 61) so that a NaN, which fails every comparison, goes the text way too.
void XlsxWriter::date(std::size_t column, double days) {
  // Excel's day numbers are Access's from 1900-03-01 on; before that Excel counts a
  // 1900-02-29 that was no day, and before 1900 it has no dates: those go as text.
  if (!(days >= 61) || days >= 2958466) {
    // The day and time the engine reads in the day number (before 1899-12-30 the fraction
    // counts forward from the day), a day alone without its midnight; a day number no
    // date has (a damaged file's) as the number, as CSV has it.
    std::string shown;
    if (const std::optional<mdb::CivilTime> t = mdb::civilTimeOf(days)) {
      mdb::appendDateTimeText(shown, t->date, t->seconds);
      if (t->seconds == 0) shown.resize(10);
    } else {
      mdb::Value(mdb::DateTime{days}).appendText(shown);
    }
    text(column, shown);
    return;
  }
  // A whole day number shows the day alone; 45000.25 has a fraction and shows 06:00:00 as well.
  const bool time = days != std::floor(days);
  impl_->check(worksheet_write_number(impl_->sheet, static_cast<lxw_row_t>(impl_->row),
                                      static_cast<lxw_col_t>(column), days,
                                      time ? impl_->moment : impl_->day),
               column);
  // The lengths of "yyyy-mm-dd hh:mm:ss" and "yyyy-mm-dd".
  impl_->fit(column, time ? 19 : 10);
}

void XlsxWriter::boolean(std::size_t column, bool value) {
  impl_->check(worksheet_write_boolean(impl_->sheet, static_cast<lxw_row_t>(impl_->row),
                                       static_cast<lxw_col_t>(column), value, nullptr),
               column);
  // The length of "FALSE", the longer of the two words.
  impl_->fit(column, 5);
}

void XlsxWriter::endRow() {
  if (++impl_->row >= kMaxRows)
    throw SheetError(
        tr_("The table has more rows than a worksheet holds (1,048,575 below the "
            "header); export it as CSV."));
}

// After the header and three ended rows, row is 4 and the result 3. Before the header, row is 0,
// and taking one off would wrap around.
std::size_t XlsxWriter::rows() const {
  return impl_->row == 0 ? 0 : impl_->row - 1;
}

void XlsxWriter::close() {
  for (std::size_t c = 0; c < impl_->widths.size(); ++c) {
    // Adds one column of margin and keeps the result within bounds: a text 200 wide gives 60, one
    // 2 wide gives 6.
    const double width =
        std::clamp(static_cast<double>(impl_->widths[c]) + 1, kMinWidth, kMaxWidth);
    worksheet_set_column(impl_->sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                         nullptr);
  }
  lxw_workbook* book = impl_->book;
  impl_->book = nullptr;  // closed or not, workbook_close frees it
  // Cleared first, so that a value found after a failure is not left from an earlier call.
  errno = 0;
  const lxw_error e = workbook_close(book);
  if (e == LXW_NO_ERROR) return;
  // Saved at once, because later calls may change errno.
  const int saved = errno;
  std::string why = lxw_strerror(e);
  // When the file could not be created, the system's own reason, such as a missing permission,
  // says more than the library's general message.
  if (e == LXW_ERROR_CREATING_XLSX_FILE && saved != 0) why = std::strerror(saved);
  throw SheetError(mdb::words(tr_("Could not write '%s'; %s."), impl_->name.c_str(), why.c_str()));
}

}  // namespace examdb::sheet
