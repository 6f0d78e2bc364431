/*
 * Reads one sheet of an ODS workbook as a stream. OdsBook::next steps the XML parser over
 * content.xml until the handler, OdsContent, has queued a row, then pops it, so the document is
 * not held whole. The handler collects attributes and text while a cell is open, builds the cell
 * when it closes and queues the row when that closes. selectSheet must come first, as it creates
 * both the handler and the parser.
 */
#include "tools/examdb/io/ods/ods_reader.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "mdb/words.h"
#include "tools/examdb/io/sheet/cells.h"
#include "tools/examdb/io/sheet/number_format.h"
#include "tools/examdb/io/sheet/xml.h"

namespace examdb::sheet {
namespace {

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kCalcExt =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// A missing, zero or unreadable count means 1. The cap at kMaxRows, applied to column counts as
// well, bounds the loops and sums that use the result.
std::uint32_t count(const char** attrs, std::string_view name) {
  const char* v = attr(attrs, name, kTable);
  if (!v) return 1;
  const unsigned long n = std::strtoul(v, nullptr, 10);
  return n == 0 ? 1 : static_cast<std::uint32_t>(std::min<unsigned long>(n, kMaxRows));
}

// "PT10H30M00S" (or "P1DT2H") as a fraction of days; nullopt when it is not one.
std::optional<double> durationDays(std::string_view s) {
  if (s.empty() || s[0] != 'P') return std::nullopt;
  double days = 0, n = 0;
  bool time = false, number = false;
  std::string digits;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || c == '.') {
      digits += c;
      continue;
    }
    if (c == 'T') {
      time = true;
      continue;
    }
    // A unit letter closes the number before it: PT10H30M00S adds 10/24, 30/1440 and 0, giving
    // 0.4375 days. H, M and S count only after the T, so an M before it, meaning months, is
    // refused, as is a letter with no number.
    n = std::strtod(digits.c_str(), nullptr);
    number = !digits.empty();
    digits.clear();
    if (!number) return std::nullopt;
    if (c == 'D')
      days += n;
    else if (c == 'H' && time)
      days += n / 24;
    else if (c == 'M' && time)
      days += n / 1440;
    else if (c == 'S' && time)
      days += n / 86400;
    else
      return std::nullopt;
  }
  // Digits left over had no unit after them.
  return digits.empty() ? std::optional<double>(days) : std::nullopt;
}

// Follows the position in the document through flags: tableDepth_ and reading_ say whether the
// wanted sheet is open, inCell_ and inParagraph_ where text belongs. The file name and the queue
// are held by reference and must outlive it.
class OdsContent : public XmlHandler {
 public:
  OdsContent(const std::string& file, std::string wanted, RowQueue& rows)
      : file_(file), wanted_(std::move(wanted)), rows_(rows) {}

  std::vector<std::string> names;  // the sheets met so far
  std::string sheet;               // the one read, once met

  void open(std::string_view ns, std::string_view name, const char** attrs) override {
    // Counts nesting inside an ignored element. A paragraph within an annotation takes it from 1
    // to 2 and back, and the annotation's own end brings it to 0, where reading resumes.
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (ns == kTable && name == "table") {
      ++tableDepth_;
      // A table nested in a cell is no sheet: it is not listed, and its rows are ignored by the
      // depth test below.
      if (tableDepth_ > 1) return;
      const char* n = attr(attrs, "name", kTable);
      names.push_back(n ? n : "");
      // An empty name takes the first sheet. Of sheets with the same name only the first is read.
      if (!reading_ && !done_ && (wanted_.empty() || names.back() == wanted_)) {
        reading_ = true;
        sheet = names.back();
      }
      return;
    }
    if (!reading_ || tableDepth_ != 1) return;
    if (ns == kTable && name == "table-row") {
      rowRepeat_ = count(attrs, "number-rows-repeated");
      column_ = 0;
      rowText_ = 0;
      cells_.clear();
    } else if (ns == kTable && (name == "table-cell" || name == "covered-table-cell")) {
      const std::uint32_t spanC = count(attrs, "number-columns-spanned");
      const std::uint32_t spanR = count(attrs, "number-rows-spanned");
      // Reports the area with rows counted from 1: at row_ 4 a span of 3 rows runs from 5 to 7. A
      // covered cell without a span of its own is reported as a single cell.
      if (name == "covered-table-cell" || spanC > 1 || spanR > 1)
        mergedCells(
            file_, sheet,
            columnName(std::min(column_, kMaxColumns)) + std::to_string(row_ + 1) +
                (spanC > 1 || spanR > 1
                     ? std::string(":") + columnName(std::min(column_ + spanC - 1, kMaxColumns)) +
                           std::to_string(row_ + spanR)
                     : ""));
      cellRepeat_ = count(attrs, "number-columns-repeated");
      inCell_ = true;
      paragraphs_ = 0;
      text_.clear();
      const char* type = attr(attrs, "value-type", kOffice);
      type_ = type ? type : "";
      const auto get = [&](const char* a) {
        const char* v = attr(attrs, a, kOffice);
        return std::string(v ? v : "");
      };
      // Each type keeps its exact value in its own attribute; float, percentage and currency share
      // "value".
      value_ = type_ == "date"      ? get("date-value")
               : type_ == "time"    ? get("time-value")
               : type_ == "boolean" ? get("boolean-value")
               : type_ == "string"  ? get("string-value")
                                    : get("value");
      // Tells an empty string-value from a missing one, which value_ alone cannot.
      hasStringValue_ = type_ == "string" && attr(attrs, "string-value", kOffice);
      // LibreOffice marks a formula's error so; the cell shows it ("Err:510", "#DIV/0!").
      const char* calc = attr(attrs, "value-type", kCalcExt);
      if (calc && std::strcmp(calc, "error") == 0) type_ = "error";
    } else if (inCell_ && ns == kText && name == "p") {
      if (paragraphs_++ > 0) text_ += '\n';  // paragraphs of a cell are its lines
      inParagraph_ = true;
    } else if (inCell_ && ns == kOffice && name == "annotation") {
      skip_ = 1;  // a comment on the cell is no part of its value
    } else if (inParagraph_ && ns == kText) {
      if (name == "s") {
        const char* c = attr(attrs, "c", kText);
        // Runs of spaces are stored as a count, with 1 when none is given. The cap keeps a huge
        // count from claiming memory before the length check.
        text_.append(c ? std::min<unsigned long>(std::strtoul(c, nullptr, 10), 1 << 16) : 1, ' ');
        checkText(text_.size(), file_, sheet, row_ + 1, true);
      } else if (name == "tab") {
        text_ += '\t';
      } else if (name == "line-break") {
        text_ += '\n';
      } else if (name == "note" || name == "ruby-text") {
        skip_ = 1;
      }
    }
  }

  void close(std::string_view ns, std::string_view name) override {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    if (ns == kTable && name == "table") {
      if (--tableDepth_ == 0 && reading_) {
        reading_ = false;
        done_ = true;
        finished = true;  // the rest of the document is other sheets
      }
      return;
    }
    if (!reading_ || tableDepth_ != 1) return;
    if (ns == kText && name == "p") {
      inParagraph_ = false;
    } else if (ns == kTable && (name == "table-cell" || name == "covered-table-cell")) {
      inCell_ = false;
      // The cell can be built only now, when all its paragraphs have been read.
      Cell cell = makeCell();
      if (!cell.empty()) {
        // A repeated cell is held once per column.
        rowText_ += (cell.shown.size() + cell.value.size()) *
                    std::min<std::size_t>(cellRepeat_, kMaxColumns);
        // Checked before the copies are made, so a long text with a large repeat count is caught
        // while it is still held once.
        checkText(rowText_, file_, sheet, row_ + 1, false);
      }
      if (!cell.empty())
        for (std::uint32_t i = 0; i < cellRepeat_; ++i) place(cells_, column_ + i, cell, file_);
      // Moves on for empty cells too, though they are not stored: an empty cell repeated 3 times
      // at column 2 puts the next one at column 5.
      column_ += cellRepeat_;
    } else if (ns == kTable && name == "table-row") {
      // Spreadsheets often fill a sheet to its end with one repeated empty row, so running past
      // the limit is an error only if a cell holds something.
      if (row_ + rowRepeat_ > kMaxRows) {
        bool any = false;
        for (const Cell& c : cells_) any = any || !c.empty();
        if (any) malformed(tr_("more rows than a sheet has"));
      }
      rows_.push(row_ + 1, std::move(cells_), rowRepeat_);
      // A moved-from vector has no guaranteed content, so it is emptied before the next row.
      cells_.clear();
      row_ += rowRepeat_;
    }
  }

  void text(std::string_view s) override {
    // One paragraph may arrive in several pieces, so text is appended. White space between
    // elements is dropped, as no paragraph is open there.
    if (inParagraph_ && skip_ == 0) text_.append(s);
    checkText(text_.size(), file_, sheet, row_ + 1, true);
  }

  bool found() const { return done_ || reading_; }

 private:
  [[noreturn]] void malformed(const std::string& what) const {
    throw SheetError(mdb::words(tr_("'%s' is damaged: sheet '%s' has %s (row %s)."), file_.c_str(),
                                sheet.c_str(), what.c_str(), std::to_string(row_ + 1).c_str()));
  }

  Cell makeCell() {
    Cell c;
    if (type_.empty() || type_ == "string") {
      // A cell with neither paragraphs nor a string-value stays empty. With both, the paragraphs
      // win, being what the sheet shows.
      if (!hasStringValue_ && paragraphs_ == 0) return c;
      return textCell(paragraphs_ > 0 ? text_ : value_);
    }
    if (type_ == "error") {
      c = textCell(text_);
      c.type = Cell::Type::Error;
      return c;
    }
    if (type_ == "boolean")
      return booleanCell(value_ == "true",
                         text_.empty() ? (value_ == "true" ? "TRUE" : "FALSE") : text_);
    if (type_ == "date") {
      // "2024-01-05" or "2024-01-05T08:30:00[.fff]"
      std::string v = value_.substr(0, 19);
      // Position 10 holds the T. "2024-01-05T08:30:00.5" is cut to 19 characters and becomes
      // "2024-01-05 08:30:00", while a time of midnight is dropped to leave the date alone.
      if (v.size() > 10) v[10] = ' ';
      if (v.size() == 19 && v.compare(11, 8, "00:00:00") == 0) v.resize(10);
      c.type = Cell::Type::Date;
      c.value = v;
      c.typed = dateValue(mdb::parseCivilTime(v));
      c.shown = text_.empty() ? v : text_;
      return c;
    }
    if (type_ == "time") {
      // A time becomes a date value through its fraction of a day: PT12H is 0.5.
      const auto days = durationDays(value_);
      if (!days) malformed(mdb::words(tr_("a time that is none ('%s')"), value_.c_str()));
      c.type = Cell::Type::Date;
      c.value = dateValueText(*days);
      c.typed = dateValue(dateValueOf(*days));
      c.shown = text_.empty() ? c.value : text_;
      return c;
    }
    const auto v = parseNumber(value_);  // float, percentage, currency
    // An unreadable number stops the import instead of passing as text. The value comes from the
    // attribute and the shown form from the paragraphs, so 0.5 may be shown as "50%".
    if (!v) malformed(mdb::words(tr_("a number that is none ('%s')"), value_.c_str()));
    c.type = Cell::Type::Number;
    c.value = valueText(*v);
    c.typed = mdb::Value(*v);
    c.shown = text_.empty() ? generalText(*v) : text_;
    return c;
  }

  const std::string& file_;
  const std::string wanted_;
  RowQueue& rows_;
  int tableDepth_ = 0;
  int skip_ = 0;  // depth inside a part of a cell that is not its text
  bool reading_ = false, done_ = false;
  // row_ counts from 0 and includes repeats; messages and the queue take row_ + 1.
  std::uint32_t row_ = 0, rowRepeat_ = 1, cellRepeat_ = 1;
  std::size_t rowText_ = 0;  // bytes of the row's cells so far
  std::size_t column_ = 0;
  std::vector<Cell> cells_;
  bool inCell_ = false, inParagraph_ = false, hasStringValue_ = false;
  int paragraphs_ = 0;
  std::string type_, value_, text_;
};

class OdsBook : public Workbook {
 public:
  explicit OdsBook(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
  const char* kind() const override { return "ods"; }

  void selectSheet(const std::string& name) override {
    handler_ = std::make_unique<OdsContent>(archive_->name(), name, rows_);
    reader_ = std::make_unique<XmlReader>(*archive_, "content.xml", *handler_);
    wanted_ = name;
  }

  bool next(Row& row) override {
    // One step may yield no row or several, so parsing goes on only while the queue is empty.
    while (rows_.empty() && reader_ && reader_->step()) {
    }
    if (handler_ && handler_->found()) sheet_ = handler_->sheet;
    if (rows_.pop(row)) return true;
    // Reached only with the queue empty and parsing over, so the list of names covers the whole
    // document. Without selectSheet there is no handler, and the result is just false.
    if (handler_ && !handler_->found()) noSheet(archive_->name(), wanted_, handler_->names);
    return false;
  }
  std::uint64_t bytesDone() const override { return reader_ ? reader_->done() : 0; }
  std::uint64_t bytesTotal() const override { return reader_ ? reader_->size() : 0; }

 private:
  std::unique_ptr<Archive> archive_;
  std::unique_ptr<OdsContent> handler_;
  // Declared after the archive and the handler it was built on, so it is destroyed before them.
  std::unique_ptr<XmlReader> reader_;
  std::string wanted_;
  RowQueue rows_;
};

}  // namespace

std::unique_ptr<Workbook> openOds(std::unique_ptr<Archive> archive) {
  return std::make_unique<OdsBook>(std::move(archive));
}

}  // namespace examdb::sheet
