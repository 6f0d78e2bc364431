/*
 * Turns an .xlsx archive into a stream of typed rows. Opening the workbook parses, in order, the
 * root relationships, the workbook part, its relationships, the styles and the shared strings,
 * each through a small XML handler that fills plain containers. Choosing a sheet builds one more
 * handler over those containers, and a request for a row steps the XML reader only until a row is
 * queued, so rows come out while the sheet is still being parsed. A sheet must be chosen before
 * rows are asked for.
 */
#include "tools/examdb/io/xlsx/xlsx_reader.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "mdb/utf8.h"
#include "mdb/words.h"
#include "tools/examdb/io/sheet/cells.h"
#include "tools/examdb/io/sheet/number_format.h"
#include "tools/examdb/io/sheet/xml.h"

namespace examdb::sheet {
namespace {

// Office Open XML writes characters that XML cannot hold as "_xHHHH_" (a carriage return
// as _x000D_), and a literal "_x" that would read so as "_x005F_x".
std::string unescapeOoxml(std::string text) {
  // A text without "_x" can hold no escape, so it goes back without being rebuilt.
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  std::uint32_t high = 0;  // a UTF-16 high surrogate waiting for its low half
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = 0;
    // An escape is seven bytes: "_x", four hex digits and "_". The length is tested before text[i
    // + 6] is read, so a text that ends in the middle of an escape is kept as it stands.
    bool escape = text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_';
    for (std::size_t k = i + 2; escape && k < i + 6; ++k) {
      const char c = text[k];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      // One character that is no hex digit ends the test, and only the "_" at i is then copied.
      // Scanning goes on at the next byte, so "_xZZZZ_x0041_" still gives "_xZZZZA".
      escape = v >= 0;
      unit = unit * 16 + static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    if (!escape) {
      out += text[i];
      continue;
    }
    // Skips six bytes, and the loop's ++i the seventh. "_x005F_x000D_" therefore gives "_"
    // followed by the plain text "x000D_", which is not unescaped a second time.
    i += 6;
    // Characters above 0xFFFF come as two escapes. The high half writes nothing and waits:
    // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low half with no high one
    // waiting is dropped.
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (high) mdb::putUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
      high = 0;
      continue;
    }
    high = 0;
    mdb::putUtf8(unit, out);
  }
  return out;
}

// A path inside the archive from a relationship's target, relative to `base` (a folder,
// "xl/") unless it starts with "/". Only names inside the archive are made: nothing here
// touches the file system.
std::string partPath(const std::string& base, std::string_view target) {
  // With base "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", while
  // "/xl/styles.xml" counts from the archive's root and becomes "xl/styles.xml".
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : base + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    const std::size_t slash = std::min(joined.find('/', at), joined.size());
    const std::string seg = joined.substr(at, slash - at);
    if (seg == "..") {
      // With no segment left to take away, ".." does nothing, so "xl/../../a.xml" becomes "a.xml".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the trailing slash, so that a name can be appended directly: "xl/workbook.xml" gives
// "xl/". A part at the root gives an empty text.
std::string folderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// Collects the links of one .rels part in the order they stand. A link that lacks its Id, Type or
// Target is skipped without an error.
struct Relationships : XmlHandler {
  struct Rel {
    std::string id, type, target;
  };
  std::vector<Rel> rels;
  void open(std::string_view, std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    const char* id = attr(attrs, "Id");
    const char* type = attr(attrs, "Type");
    const char* target = attr(attrs, "Target");
    if (id && type && target) rels.push_back({id, type, target});
  }
  void close(std::string_view, std::string_view) override {}
  // Compares only the end of the type, because the address before it differs between the
  // transitional and the strict form of the format. The first match wins. The pointer goes into
  // rels, so it must not be kept while links are still being added.
  const Rel* ofType(std::string_view suffix) const {
    for (const Rel& r : rels)
      if (r.type.size() >= suffix.size() &&
          r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) == 0)
        return &r;
    return nullptr;
  }
};

// Holds the sheets in the workbook's own order, which decides the default one. A sheet gives its
// part only by relId, to be looked up among the workbook's relationships.
struct WorkbookPart : XmlHandler {
  struct Sheet {
    std::string name, relId;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void open(std::string_view, std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      const char* n = attr(attrs, "name");
      const char* id = attr(attrs, "id");
      if (n && id) sheets.push_back({n, id});
    } else if (name == "workbookPr") {
      const char* d = attr(attrs, "date1904");
      date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
    }
  }
  void close(std::string_view, std::string_view) override {}
};

// Leads from a cell's style to its number format in two steps: the cell's s is an index into
// cellFormats, and the numFmtId found there may have its code in codes. An id without a code is
// taken for a built-in format when the workbook is opened.
struct Styles : XmlHandler {
  std::map<unsigned, std::string> codes;  // numFmtId -> formatCode defined in the file
  std::vector<unsigned> cellFormats;      // cellXfs: a cell's s -> numFmtId
  bool inCellXfs = false;
  void open(std::string_view, std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      const char* id = attr(attrs, "numFmtId");
      const char* code = attr(attrs, "formatCode");
      if (id && code) codes[static_cast<unsigned>(std::strtoul(id, nullptr, 10))] = code;
    } else if (name == "cellXfs") {
      // Other lists in the styles part hold <xf> elements too. Counting those would shift the
      // indexes that cells use.
      inCellXfs = true;
    } else if (name == "xf" && inCellXfs) {
      const char* id = attr(attrs, "numFmtId");
      // An <xf> without a format id still takes its place, as 0, so that the entries after it keep
      // their index.
      cellFormats.push_back(id ? static_cast<unsigned>(std::strtoul(id, nullptr, 10)) : 0);
    }
  }
  void close(std::string_view, std::string_view name) override {
    if (name == "cellXfs") inCellXfs = false;
  }
};

// The text of a string item (<si> or <is>): its <t>, or its runs' <t> joined, leaving out
// the phonetic guide (<rPh>) that East Asian Excel adds.
class StringItem {
 public:
  void open(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    if (name == "t" && phonetic_ == 0) inText_ = true;
  }
  void close(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") inText_ = false;
  }
  void text(std::string_view s) {
    if (inText_) text_.append(s);
  }
  std::size_t size() const { return text_.size(); }
  // Unescapes only now that the text is whole, since an escape may be split between two pieces.
  // The state is then reset so that the object can serve the next item; clear() is needed because
  // a moved-from string has no promised content.
  std::string take() {
    std::string t = unescapeOoxml(std::move(text_));
    text_.clear();
    phonetic_ = 0;
    inText_ = false;
    return t;
  }

 private:
  std::string text_;
  int phonetic_ = 0;
  bool inText_ = false;
};

// Keeps the strings in one buffer with their end offsets instead of one allocation each. After
// "ab", "" and "cde", pool is "abcde" and ends is 2, 2, 5, so string 1 runs from 2 to 2 and is
// empty.
struct SharedStrings : XmlHandler {
  std::string file;  // for messages
  std::string pool;  // every string end to end
  std::vector<std::size_t> ends;
  StringItem item;
  bool inItem = false;
  void open(std::string_view, std::string_view name, const char**) override {
    if (name == "si") inItem = true;
    if (inItem) item.open(name);
  }
  void close(std::string_view, std::string_view name) override {
    if (!inItem) return;
    item.close(name);
    if (name == "si") {
      pool += item.take();
      // Recorded for an empty item as well: cells refer to strings by position, and a gap would
      // shift the later ones.
      ends.push_back(pool.size());
      inItem = false;
    }
  }
  void text(std::string_view s) override {
    if (!inItem) return;
    item.text(s);
    // Tested at each piece and not at </si>, so that an oversized item stops the reading before it
    // is gathered whole.
    if (item.size() > kMaxCellText)
      throw SheetError(mdb::words(tr_("'%s' holds a text of more than 1 MiB (its shared string "
                                      "%s), which no question list does; examdb reads no "
                                      "further."),
                                  file.c_str(), std::to_string(ends.size() + 1).c_str()));
  }
  std::optional<std::string> at(std::size_t i) const {
    if (i >= ends.size()) return std::nullopt;
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return pool.substr(begin, ends[i] - begin);
  }
};

// The column of a cell reference ("AB12" -> 27); nullopt when it is not one.
std::optional<std::size_t> columnOf(const char* ref) {
  // Reads the letters as a base-26 number with digits 1 to 26, then takes one off: "AB" is 1 * 26
  // + 2 = 28, so column 27. What follows the letters is not looked at, and lower-case letters are
  // not taken.
  std::size_t col = 0, letters = 0;
  for (; *ref >= 'A' && *ref <= 'Z'; ++ref, ++letters) {
    col = col * 26 + static_cast<std::size_t>(*ref - 'A' + 1);
    // Tested at each letter, so a long run of letters is refused before col can overflow.
    if (col > kMaxColumns) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return col - 1;
}

// Builds one row at a time from the sheet's XML events: <row> resets the row's state and <c> the
// cell's, text gathers inside <v> or <is>, </c> makes the Cell and </row> queues the row. The
// names, strings, formats and queue are held by reference and must outlive the handler.
class XlsxSheet : public XmlHandler {
 public:
  XlsxSheet(const std::string& file, const std::string& sheet, const SharedStrings& strings,
            const std::vector<const NumberFormat*>& formats, bool date1904, RowQueue& rows)
      : file_(file),
        sheet_(sheet),
        strings_(strings),
        formats_(formats),
        date1904_(date1904),
        rows_(rows) {}

  void open(std::string_view, std::string_view name, const char** attrs) override {
    if (name == "row") {
      const char* r = attr(attrs, "r");
      // A row without r follows the one before. A given number must be higher than the last, so
      // gaps are accepted, while a repeated or backward row counts as damage.
      std::uint32_t number = row_ + 1;
      if (r) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(r, &end, 10);
        if (*end || n <= row_ || n > kMaxRows) malformed(tr_("a row number out of order"));
        number = static_cast<std::uint32_t>(n);
      }
      if (number > kMaxRows) malformed(tr_("more rows than a sheet has"));
      row_ = number;
      column_ = 0;
      rowText_ = 0;
      cells_.clear();
    } else if (name == "c") {
      const char* r = attr(attrs, "r");
      // A cell without r goes right after the one before it, and a given reference moves the
      // count: after C5, a bare cell lands in column D.
      std::size_t column = column_;
      if (r) {
        const auto c = columnOf(r);
        if (!c) malformed(tr_("a cell reference that is none"));
        column = *c;
      }
      if (column >= kMaxColumns) malformed(tr_("a cell beyond the last column"));
      cellColumn_ = column;
      column_ = column + 1;
      const char* t = attr(attrs, "t");
      type_ = t ? t : "n";
      const char* s = attr(attrs, "s");
      style_ = s ? std::strtoul(s, nullptr, 10) : 0;
      value_.clear();
      inValue_ = false;
      inInline_ = false;
    } else if (name == "v") {
      inValue_ = true;
    } else if (name == "is") {
      inInline_ = true;
    } else if (inInline_) {
      inline_.open(name);
    } else if (name == "mergeCell") {
      const char* ref = attr(attrs, "ref");
      mergedCells(file_, sheet_, ref ? ref : "?");
    }
  }

  void close(std::string_view, std::string_view name) override {
    if (name == "v") {
      inValue_ = false;
    } else if (name == "is") {
      inInline_ = false;
      value_ = inline_.take();
    } else if (inInline_) {
      inline_.close(name);
    } else if (name == "c") {
      Cell cell = makeCell();
      rowText_ += cell.shown.size() + cell.value.size();
      checkText(rowText_, file_, sheet_, row_, false);
      // An empty cell is left out, but column_ has already moved past it, so the cells after it
      // keep their columns.
      if (!cell.empty()) place(cells_, cellColumn_, std::move(cell), file_);
    } else if (name == "row") {
      // A row is handed on even when none of its cells was kept.
      rows_.push(row_, std::move(cells_));
      cells_.clear();
    } else if (name == "sheetData") {
      // What follows holds no rows, but may hold merged cells: read on to the end.
    }
  }

  void text(std::string_view s) override {
    if (inValue_) value_.append(s);
    if (inInline_) inline_.text(s);
    checkText(std::max(value_.size(), inline_.size()), file_, sheet_, row_, true);
  }

 private:
  [[noreturn]] void malformed(const std::string& what) const {
    throw SheetError(mdb::words(tr_("'%s' is damaged: sheet '%s' has %s (row %s)."), file_.c_str(),
                                sheet_.c_str(), what.c_str(), std::to_string(row_).c_str()));
  }

  Cell makeCell() {
    // take() already unescaped this text at </is>. Doing it again would turn a literal "_x000D_"
    // into a carriage return.
    if (type_ == "inlineStr") return textCell(std::move(value_));
    if (value_.empty()) return {};  // a formula without a value kept, or nothing
    if (type_ == "s") {
      char* end = nullptr;
      const unsigned long i = std::strtoul(value_.c_str(), &end, 10);
      // A value with something after its digits, such as "12x", is treated like an index past the
      // table.
      const auto s = *end ? std::nullopt : strings_.at(i);
      if (!s) malformed(tr_("a shared string that the workbook does not hold"));
      return textCell(*s);
    }
    if (type_ == "str") return textCell(unescapeOoxml(std::move(value_)));
    if (type_ == "b") return booleanCell(value_ == "1", value_ == "1" ? "TRUE" : "FALSE");
    if (type_ == "e") {
      Cell c = textCell(std::move(value_));
      c.type = Cell::Type::Error;
      return c;
    }
    if (type_ == "d") {  // an ISO 8601 date and time
      // Keeps at most the 19 characters of "YYYY-MM-DDThh:mm:ss", which drops fractions and a
      // zone. The T becomes a blank and a midnight is cut away: "2024-05-01T00:00:00.000" ends as
      // "2024-05-01".
      std::string iso = value_.substr(0, 19);
      if (iso.size() > 10) iso[10] = ' ';
      if (iso.size() == 19 && iso.compare(11, 8, "00:00:00") == 0) iso.resize(10);
      Cell c = textCell(iso);
      c.type = Cell::Type::Date;
      c.typed = dateValue(mdb::parseCivilTime(iso));
      return c;
    }
    const auto v = parseNumber(value_);
    if (!v) malformed(mdb::words(tr_("a number that is none ('%s')"), value_.c_str()));
    // Stands in for a style index past the table. It is static because format points to it.
    static const NumberFormat general;
    const NumberFormat* format = style_ < formats_.size() ? formats_[style_] : &general;
    Cell c;
    // Day 0 of the 1904 system is day 1462 of the 1900 one. The shift serves dates only; a plain
    // number keeps the value from the file.
    const double serial = date1904_ ? *v + 1462 : *v;
    // 2958466 is the day after 9999-12-31. A number outside the range stays a number even when its
    // format is a date's.
    if (format->isDate() && serial >= 0 && serial < 2958466) {
      c.type = Cell::Type::Date;
      c.shown = format->format(serial);
      c.value = dateValueText(serial);
      c.typed = dateValue(dateValueOf(serial));
    } else {
      c.type = Cell::Type::Number;
      c.shown = format->format(*v);
      c.value = valueText(*v);
      c.typed = mdb::Value(*v);
    }
    return c;
  }

  const std::string& file_;
  const std::string& sheet_;
  const SharedStrings& strings_;
  const std::vector<const NumberFormat*>& formats_;
  const bool date1904_;
  RowQueue& rows_;
  std::uint32_t row_ = 0;
  std::size_t rowText_ = 0;  // bytes of the row's cells so far
  // column_ is where a cell without a reference would go, cellColumn_ where the open cell goes.
  std::size_t column_ = 0, cellColumn_ = 0;
  std::vector<Cell> cells_;
  std::string type_, value_;
  unsigned long style_ = 0;
  bool inValue_ = false, inInline_ = false;
  StringItem inline_;
};

// Owns the archive and all that was read from it. The order of the members matters: they are
// destroyed from last to first, so the reader goes before the handler it feeds, and both before
// the queue, strings and formats the handler refers to.
class XlsxBook : public Workbook {
 public:
  explicit XlsxBook(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {
    // The usual place, used when the root relationships are absent or name no main document.
    std::string book = "xl/workbook.xml";
    if (archive_->has("_rels/.rels")) {
      Relationships root;
      XmlReader(*archive_, "_rels/.rels", root).parseAll();
      if (const auto* r = root.ofType("/officeDocument")) book = partPath("", r->target);
    }
    XmlReader(*archive_, book, workbook_).parseAll();
    const std::string base = folderOf(book);
    // The relationships of "xl/workbook.xml" stand in "xl/_rels/workbook.xml.rels".
    const std::string rels = base + "_rels/" + book.substr(base.size()) + ".rels";
    if (archive_->has(rels)) XmlReader(*archive_, rels, rels_).parseAll();
    base_ = base;

    const auto* stylesRel = rels_.ofType("/styles");
    const std::string styles = stylesRel ? partPath(base, stylesRel->target) : base + "styles.xml";
    if (archive_->has(styles)) {
      Styles s;
      XmlReader(*archive_, styles, s).parseAll();
      // Each format id is made into a NumberFormat once, and styles with the same id share it.
      // styleFormats_ can point into the map because a std::map does not move its entries when
      // others are added.
      for (unsigned id : s.cellFormats) {
        auto found = formats_.find(id);
        if (found == formats_.end()) {
          const auto code = s.codes.find(id);
          found = formats_
                      .emplace(id, NumberFormat(code != s.codes.end()
                                                    ? code->second
                                                    : std::string(NumberFormat::builtin(id))))
                      .first;
        }
        styleFormats_.push_back(&found->second);
      }
    }
    const auto* stringsRel = rels_.ofType("/sharedStrings");
    const std::string strings =
        stringsRel ? partPath(base, stringsRel->target) : base + "sharedStrings.xml";
    // Set before the strings are parsed, because the error for an overlong one names the file.
    strings_.file = archive_->name();
    if (archive_->has(strings)) XmlReader(*archive_, strings, strings_).parseAll();
  }

  const char* kind() const override { return "xlsx"; }

  void selectSheet(const std::string& name) override {
    std::vector<std::string> names;
    const WorkbookPart::Sheet* chosen = nullptr;
    // An empty name takes the first sheet. The loop runs on after a match, so that names is
    // complete if no sheet fits and the error has to list them.
    for (const auto& s : workbook_.sheets) {
      names.push_back(s.name);
      if (!chosen && (name.empty() || s.name == name)) chosen = &s;
    }
    if (!chosen) noSheet(archive_->name(), name, names);
    std::string target;
    for (const auto& r : rels_.rels)
      if (r.id == chosen->relId) target = partPath(base_, r.target);
    if (target.empty())
      throw SheetError(mdb::words(tr_("'%s' is damaged: sheet '%s' has no part in the archive."),
                                  archive_->name().c_str(), chosen->name.c_str()));
    sheet_ = chosen->name;
    handler_ = std::make_unique<XlsxSheet>(archive_->name(), sheet_, strings_, styleFormats_,
                                           workbook_.date1904, rows_);
    reader_ = std::make_unique<XmlReader>(*archive_, target, *handler_);
  }

  bool next(Row& row) override {
    // One step may finish no row at all, so the parser is stepped until the queue holds something
    // or the part ends. Rows already queued are served first.
    while (rows_.empty() && reader_ && reader_->step()) {
    }
    return rows_.pop(row);
  }
  std::uint64_t bytesDone() const override { return reader_ ? reader_->done() : 0; }
  std::uint64_t bytesTotal() const override { return reader_ ? reader_->size() : 0; }

 private:
  std::unique_ptr<Archive> archive_;
  WorkbookPart workbook_;
  Relationships rels_;
  std::string base_;
  std::map<unsigned, NumberFormat> formats_;
  std::vector<const NumberFormat*> styleFormats_;
  SharedStrings strings_;
  RowQueue rows_;
  std::unique_ptr<XlsxSheet> handler_;
  std::unique_ptr<XmlReader> reader_;
};

}  // namespace

std::unique_ptr<Workbook> openXlsx(std::unique_ptr<Archive> archive) {
  return std::make_unique<XlsxBook>(std::move(archive));
}

}  // namespace examdb::sheet
