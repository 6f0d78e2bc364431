/*
 * Opens .xlsx and .ods workbooks and hands out the rows of one sheet at a time without holding the
 * whole sheet in memory. The first bytes choose the container, the zip's parts choose the kind of
 * book, and selectSheet() then sets an XML handler and a reader on that sheet's part. Each next()
 * unpacks and parses chunks until the handler has queued a row or the part ends, so selectSheet()
 * must come before next(). All parts of an archive draw on one unpacking budget, and failures are
 * thrown as SheetError with text meant for the user.
 */
#include "tools/examdb/sheet/workbook.h"

#include <expat.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include "mdb/utf8.h"
#include "tools/examdb/sheet/number_format.h"

namespace examdb::sheet {
namespace {

// Column indexes are zero-based, so 16383 ("XFD") is the last that fits. The limit also bounds how
// far place() grows a row.
constexpr std::size_t kMaxColumns = 16384;     // Excel's and LibreOffice's widest sheet
// Row numbers are one-based, so 1048576 itself is still valid. count() caps the repeat counts of
// an .ods at the same figure.
constexpr std::uint32_t kMaxRows = 1048576;    // and longest
constexpr std::size_t kChunk = 64 * 1024;      // XML handed to the parser at a time
// A floor of 1 MiB: small files of repetitive XML can unpack to many times their size, so the
// ratio alone would refuse honest ones.
constexpr std::uint64_t kMinBudget = 1 << 20;  // what any archive may unpack to

std::string inQuotes(const std::string& name) {
  return "'" + name + "'";
}

// --- OLE compound files --------------------------------------------------------------------

// Whether `bytes` holds a directory entry of an OLE compound file called `name`: entries
// are 128 bytes on 128-byte boundaries (sectors are 512 or 4,096 bytes), the name in
// UTF-16LE at their start and its size in bytes, with the terminating zero, at 64.
bool hasOleEntry(std::string_view bytes, std::string_view name) {
  // The stored size counts the terminating zero, two bytes a character: "Workbook" gives (8 + 1) *
  // 2 = 18 and "Book" gives 10. Comparing it first means that a longer name that merely starts
  // with `name` does not match.
  const std::size_t size = (name.size() + 1) * 2;
  // Every 128-byte slot is tried, not just those of the directory's sectors, so the sector chain
  // need not be followed. A trailing piece shorter than 128 bytes is left out, which keeps the
  // reads at 64 and 65 inside `bytes`.
  for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128) {
    if (static_cast<unsigned char>(bytes[at + 64]) != size || bytes[at + 65] != 0) continue;
    bool same = true;
    // ASCII in UTF-16LE is the character followed by a zero byte, so `name` must be plain ASCII.
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = bytes[at + 2 * i] == name[i] && bytes[at + 2 * i + 1] == 0;
    if (same) return true;
  }
  return false;
}

// Picks the message that tells the user what to do with the file, and throws in each case. It
// needs the whole file, since the directory entries it looks for may lie far from the start.
[[noreturn]] void refuseOle(std::string_view bytes, const std::string& name) {
  // A password-protected .xlsx is an OLE file holding the encrypted zip as a stream.
  if (hasOleEntry(bytes, "EncryptedPackage"))
    throw SheetError(inQuotes(name) +
                     " is a password-protected (encrypted) workbook; save a copy without a "
                     "password as .xlsx or .ods and import that.");
  // "Workbook" and "Book" are the stream names that the .xls generations use for their content.
  if (hasOleEntry(bytes, "Workbook") || hasOleEntry(bytes, "Book"))
    throw SheetError(inQuotes(name) +
                     " is an Excel 97-2003 workbook (.xls), which examdb does not read; save it "
                     "as an Excel workbook (.xlsx) or OpenDocument spreadsheet (.ods) and import "
                     "that.");
  throw SheetError(inQuotes(name) +
                   " is an Office 97-2003 file (an OLE compound file) but not a workbook; save "
                   "the questions as .xlsx, .ods or CSV and import that.");
}

// --- zip -----------------------------------------------------------------------------------

struct ZipCloser {
  // Closes the archive without writing anything back, which suits one that is only read.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Declared ahead because Part keeps a reference to its Archive, while Archive::open() makes Parts.
class Archive;

// One part of the archive, unpacked as it is read.
class Part {
 public:
  // Takes ownership of `file`. `size` is the unpacked size the archive states, or 0 when it states
  // none. The Archive must outlive the Part, because read() reports to it.
  Part(Archive& archive, std::string name, zip_file_t* file, std::uint64_t size)
      : archive_(archive), name_(std::move(name)), file_(file), size_(size) {}
  // Up to `n` bytes into `buffer`; 0 at the end.
  std::size_t read(char* buffer, std::size_t n);
  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }
  // Unpacked bytes handed out so far, to be set against size() as progress.
  std::uint64_t done() const { return done_; }

 private:
  Archive& archive_;
  std::string name_;
  std::unique_ptr<zip_file_t, ZipFileCloser> file_;
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

// Owns the zip and keeps the unpacking budget. used_ adds up over all parts that are read, and a
// part read twice counts twice, so many middling parts are held to the same limit as a single huge
// one.
class Archive {
 public:
  // Takes ownership of `zip`. A `fileSize` of 0, as when the size could not be had, leaves the
  // budget at kMinBudget.
  Archive(zip_t* zip, std::uint64_t fileSize, std::string name)
      : zip_(zip),
        budget_(std::max(fileSize * kMaxUnpackRatio, kMinBudget)),
        name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool has(const std::string& part) const {
    return zip_name_locate(zip_.get(), part.c_str(), 0) >= 0;
  }

  // Finds a part by its exact name and opens it for reading in pieces. A missing part is an error
  // here, so callers ask has() first about the parts a workbook can do without.
  std::unique_ptr<Part> open(const std::string& part) {
    const zip_int64_t index = zip_name_locate(zip_.get(), part.c_str(), 0);
    if (index < 0)
      throw SheetError(inQuotes(name_) + " is not a whole workbook: it has no " + part + ".");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) damaged(part);
    // An early refusal from the stated size, before anything is unpacked. The std::min keeps the
    // subtraction from wrapping below zero. The stated size may be untrue, so count() checks the
    // real bytes as well.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > budget_ - std::min(used_, budget_)) tooLarge();
    zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0);
    if (!f) damaged(part);
    return std::make_unique<Part>(*this, part, f, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
  }

  // A small part read whole.
  std::string readAll(const std::string& part) {
    const auto p = open(part);
    std::string text;
    char buffer[kChunk];
    for (std::size_t n; (n = p->read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

  // Called by Part::read() after each piece, so the budget is overrun by one buffer at most before
  // reading stops.
  void count(std::size_t n) {
    used_ += n;
    if (used_ > budget_) tooLarge();
  }
  // For a failure of the archive itself, whose error text the zip handle keeps.
  [[noreturn]] void damaged(const std::string& part) const {
    throw SheetError(inQuotes(name_) + " is damaged: its part " + part + " cannot be unpacked (" +
                     zip_strerror(zip_.get()) + ").");
  }
  // For a failure while unpacking: libzip keeps that error with the open file, not with the
  // archive.
  [[noreturn]] void damaged(const std::string& part, zip_file_t* f) const {
    throw SheetError(inQuotes(name_) + " is damaged: its part " + part + " cannot be unpacked (" +
                     zip_file_strerror(f) + ").");
  }
  [[noreturn]] void tooLarge() const {
    throw SheetError(inQuotes(name_) + " unpacks to more than " + std::to_string(kMaxUnpackRatio) +
                     " times its own size, which no workbook does (it may be a zip bomb); "
                     "examdb reads no further.");
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::string name_;
};

// Adds to the archive's shared budget and to the part's own progress. The sign is tested before
// the casts, because a failure comes back as -1 and would turn into a huge unsigned count.
std::size_t Part::read(char* buffer, std::size_t n) {
  const zip_int64_t got = zip_fread(file_.get(), buffer, n);
  if (got < 0) archive_.damaged(name_, file_.get());
  archive_.count(static_cast<std::size_t>(got));
  done_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

// --- XML -----------------------------------------------------------------------------------

// Element and attribute names as expat gives them with namespaces: "uri|local".
constexpr char kNsSep = '|';
// Searches from the right: a local name cannot contain the separator, but a namespace URI might. A
// name in no namespace has no separator and is returned whole.
std::string_view localName(const char* name) {
  std::string_view n(name);
  const std::size_t bar = n.rfind(kNsSep);
  return bar == std::string_view::npos ? n : n.substr(bar + 1);
}
// Empty for a name in no namespace. Like localName(), it returns a view into expat's string, which
// lasts only for the callback.
std::string_view nsOf(const char* name) {
  std::string_view n(name);
  const std::size_t bar = n.rfind(kNsSep);
  return bar == std::string_view::npos ? std::string_view() : n.substr(0, bar);
}
// The value of the attribute whose local name is `local`, in namespace `ns` unless it is
// null (then in any); null when missing.
const char* attr(const char** attrs, std::string_view local, const char* ns = nullptr) {
  // expat passes attributes as name, value, name, value and a closing null, hence the step of two.
  // The value returned belongs to expat, so a handler must copy what it wants to keep.
  for (; *attrs; attrs += 2)
    if (localName(attrs[0]) == local && (!ns || nsOf(attrs[0]) == ns)) return attrs[1];
  return nullptr;
}

// What a kind of document does with the parser's events. The name and namespace arrive already
// split. Text may arrive in several pieces for one element, so a handler has to append and not
// assign.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void open(std::string_view ns, std::string_view name, const char** attrs) = 0;
  virtual void close(std::string_view ns, std::string_view name) = 0;
  virtual void text(std::string_view) {}
  bool finished = false;  // set by a handler that needs no more of the document
};

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Parses one part of the archive a chunk at a time into a handler.
class XmlReader {
 public:
  // Opens the part first, so a missing part is reported before a parser is made. expat is given
  // this object's address, so the reader must stay where it was constructed, and `handler` must
  // outlive it.
  XmlReader(Archive& archive, const std::string& part, XmlHandler& handler)
      : archive_(archive),
        part_(archive.open(part)),
        handler_(handler),
        parser_(XML_ParserCreateNS("UTF-8", kNsSep)) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &XmlReader::onOpen, &XmlReader::onClose);
    XML_SetCharacterDataHandler(parser_.get(), &XmlReader::onText);
  }

  // Parses the next chunk; false once the document (or what the handler wants of it) is done.
  bool step() {
    // Makes further calls harmless once the document is done: they read nothing and return false
    // again.
    if (finished_) return false;
    const std::size_t n = part_->read(buffer_, sizeof buffer_);
    // An empty read becomes expat's final call, which is what makes it report a document that was
    // cut off in the middle.
    const bool last = n == 0;
    const XML_Status status = XML_Parse(parser_.get(), buffer_, static_cast<int>(n), last);
    // The order of these checks matters. guarded() stops the parser both after an exception and
    // when the handler has had enough, and XML_Parse() then reports an error status too. Testing
    // the status first would call the file malformed in both cases.
    if (error_) std::rethrow_exception(error_);
    // Ends the reading early: what follows in the part is neither unpacked nor checked for
    // well-formedness.
    if (handler_.finished) return !(finished_ = true);
    if (status != XML_STATUS_OK)
      throw SheetError(inQuotes(archive_.name()) + " is damaged: its part " + part_->name() +
                       " is not well-formed XML (line " +
                       std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser_.get())) + ").");
    if (last) finished_ = true;
    return !finished_;
  }
  // For the small parts that are needed whole before a sheet is read. Sheets go through step(), so
  // their rows can be taken between chunks.
  void parseAll() {
    while (step()) {
    }
  }
  std::uint64_t done() const { return part_->done(); }
  std::uint64_t size() const { return part_->size(); }

 private:
  // No exception may pass through expat's C frames: it is kept and thrown from step().
  template <class F>
  static void guarded(void* self, F f) {
    // expat may still deliver some events after it has been told to stop, such as the end of an
    // empty element. They are dropped here, so a handler sees nothing after its own failure or
    // finish.
    auto* r = static_cast<XmlReader*>(self);
    if (r->error_ || r->handler_.finished) return;
    try {
      f(r->handler_);
    } catch (...) {
      r->error_ = std::current_exception();
    }
    // XML_FALSE stops for good, without the option to resume.
    if (r->error_ || r->handler_.finished) XML_StopParser(r->parser_.get(), XML_FALSE);
  }
  static void onOpen(void* self, const XML_Char* name, const XML_Char** attrs) {
    guarded(self, [&](XmlHandler& h) { h.open(nsOf(name), localName(name), attrs); });
  }
  static void onClose(void* self, const XML_Char* name) {
    guarded(self, [&](XmlHandler& h) { h.close(nsOf(name), localName(name)); });
  }
  // `s` has no terminating zero, so the length must go along with it.
  static void onText(void* self, const XML_Char* s, int len) {
    guarded(self,
            [&](XmlHandler& h) { h.text(std::string_view(s, static_cast<std::size_t>(len))); });
  }

  Archive& archive_;
  // Declared after archive_ and owned here, so the zip file is closed with the reader. The books
  // declare reader_ after archive_, which destroys the reader while the archive is still open.
  std::unique_ptr<Part> part_;
  XmlHandler& handler_;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::exception_ptr error_;
  bool finished_ = false;
  char buffer_[kChunk];
};

// --- shared by both kinds ------------------------------------------------------------------

// Office Open XML writes characters that XML cannot hold as "_xHHHH_" (a carriage return
// as _x000D_), and a literal "_x" that would read so as "_x005F_x".
std::string unescapeOoxml(std::string text) {
  // Most strings hold no escape, and this returns them without building a copy.
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  std::uint32_t high = 0;  // a UTF-16 high surrogate waiting for its low half
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = 0;
    // An escape is seven characters, "_x", four hex digits and "_", and the length test comes
    // before the look at text[i + 6]. "_x000D_" gives unit 13. "_x005F_x000D_" gives "_" and then
    // the plain text "x000D_", because output is not scanned again.
    bool escape = text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_';
    for (std::size_t k = i + 2; escape && k < i + 6; ++k) {
      const char c = text[k];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      escape = v >= 0;
      unit = unit * 16 + static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    if (!escape) {
      out += text[i];
      continue;
    }
    // Skips the other six characters of the escape; the loop's own ++i takes the seventh.
    i += 6;
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
      continue;
    }
    // Joins the two halves of a character beyond U+FFFF: "_xD83D__xDE00_" is 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A low half with no high half before it adds nothing, since half a
    // pair has no UTF-8 form.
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

// For text, the value and the shown form are the same. The copy into `value` must come before the
// move into `shown`.
Cell textCell(std::string text) {
  Cell c;
  c.type = Cell::Type::Text;
  c.value = text;
  c.shown = std::move(text);
  return c;
}

// The value is "true" or "false" whatever the file shows, so callers need not know the words of
// the user's language; those stay in `shown`.
Cell booleanCell(bool v, std::string shown) {
  Cell c;
  c.type = Cell::Type::Boolean;
  c.shown = std::move(shown);
  c.value = v ? "true" : "false";
  return c;
}

// Accepts a text only if strtod uses it up to the end, so "12abc" is refused, as are numbers out
// of range and the "inf" and "nan" that strtod would take. strtod goes by the C locale's decimal
// point, which has to be "." here.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Rows waiting to be taken, a repeated row once with its count.
class RowQueue {
 public:
  // Cuts empty cells off the end and drops a row with nothing left. Row numbers handed out may
  // therefore have gaps, but each row keeps the number it has in the sheet.
  void push(std::uint32_t number, std::vector<Cell> cells, std::uint32_t repeat = 1) {
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    // A repeat of 0 must never be queued: pop() decrements before it compares, and the unsigned
    // count would wrap.
    if (cells.empty() || repeat == 0) return;
    queue_.push_back({number, repeat, std::move(cells)});
  }
  // Hands out one row and leaves a repeated one at the front until its count is used up. Pushed as
  // number 5 with repeat 3, a row comes out as 5, 6 and 7, with its cells copied twice and moved
  // the last time.
  bool pop(Row& row) {
    if (queue_.empty()) return false;
    Waiting& w = queue_.front();
    row.number = w.number++;
    if (--w.repeat == 0) {
      row.cells = std::move(w.cells);
      queue_.pop_front();
    } else {
      row.cells = w.cells;
    }
    return true;
  }
  bool empty() const { return queue_.empty(); }

 private:
  struct Waiting {
    std::uint32_t number, repeat;
    std::vector<Cell> cells;
  };
  // Filled by the sheet handlers during a parse step and emptied by next(). One chunk of XML can
  // hold many rows, so several may wait here.
  std::deque<Waiting> queue_;
};

// Places a cell at `column` of `cells`, with empty cells before it.
void place(std::vector<Cell>& cells, std::size_t column, Cell cell, const std::string& file) {
  // Tested before the resize, so a wild column number cannot make the row allocate without bound.
  if (column >= kMaxColumns)
    throw SheetError(inQuotes(file) + " is damaged: a cell lies beyond column " +
                     columnName(kMaxColumns - 1) + ".");
  if (cells.size() <= column) cells.resize(column + 1);
  cells[column] = std::move(cell);
}

[[noreturn]] void mergedCells(const std::string& file, const std::string& sheet,
                              const std::string& where) {
  throw SheetError("Sheet '" + sheet + "' of " + inQuotes(file) + " has merged cells (" + where +
                   "); unmerge them so that each value stands in its own cell, one question a "
                   "row.");
}

// Lists the sheets there are, so the user can correct a mistyped name. `names` must hold them all,
// which is why callers gather the names even while they look for the wanted one.
[[noreturn]] void noSheet(const std::string& file, const std::string& wanted,
                          const std::vector<std::string>& names) {
  if (names.empty()) throw SheetError(inQuotes(file) + " has no sheet.");
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
  throw SheetError(inQuotes(file) + " has no sheet '" + wanted + "'; its sheets are " + list + ".");
}

// --- .xlsx ---------------------------------------------------------------------------------

// A path inside the archive from a relationship's target, relative to `base` (a folder,
// "xl/") unless it starts with "/". Only names inside the archive are made: nothing here
// touches the file system.
std::string partPath(const std::string& base, std::string_view target) {
  // `base` must be empty or end in "/". With base "xl/", "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml", "/xl/styles.xml" gives "xl/styles.xml" and "../a.xml" gives
  // "a.xml".
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : base + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    const std::size_t slash = std::min(joined.find('/', at), joined.size());
    const std::string seg = joined.substr(at, slash - at);
    if (seg == "..") {
      // A ".." at the top has nothing to remove and is ignored, so the path cannot climb above the
      // archive's root.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    // Steps past the slash. After the last segment this is joined.size() + 1, which ends the loop.
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the slash, as partPath() expects: "xl/workbook.xml" gives "xl/", and a part at the top
// gives "".
std::string folderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// The links from one part to others, read from its .rels part. An entry lacking an id, a type or a
// target is left out.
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
  // Compares only the end of the type, because the transitional and strict forms of Office Open
  // XML use different URIs that end alike. The slash in `suffix` keeps "/styles" from matching a
  // longer word that ends in "styles". The first match wins, and the pointer is into `rels`.
  const Rel* ofType(std::string_view suffix) const {
    for (const Rel& r : rels)
      if (r.type.size() >= suffix.size() &&
          r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) == 0)
        return &r;
    return nullptr;
  }
};

// The sheets in the order of the workbook, with the relationship id that leads to each one's part.
// An empty name passed to selectSheet() takes the first of them.
struct WorkbookPart : XmlHandler {
  struct Sheet {
    std::string name, relId;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void open(std::string_view, std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      const char* n = attr(attrs, "name");
      // Matches r:id by its local name whatever its namespace; the element's own sheetId attribute
      // has another name and is not taken for it.
      const char* id = attr(attrs, "id");
      if (n && id) sheets.push_back({n, id});
    } else if (name == "workbookPr") {
      const char* d = attr(attrs, "date1904");
      // An XML boolean may be written "1" or "true". Without the attribute the workbook uses the
      // 1900 date system.
      date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
    }
  }
  void close(std::string_view, std::string_view) override {}
};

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
      // <xf> also occurs under <cellStyleXfs>. A cell's style number counts only those under
      // <cellXfs>, so the others must not be added.
      inCellXfs = true;
    } else if (name == "xf" && inCellXfs) {
      const char* id = attr(attrs, "numFmtId");
      // An <xf> without a format still takes its place, with id 0, or all later style numbers
      // would be off by one.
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
    // Text counts only outside a phonetic guide; phonetic_ is how many <rPh> elements are open.
    if (name == "t" && phonetic_ == 0) inText_ = true;
  }
  void close(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") inText_ = false;
  }
  void text(std::string_view s) {
    if (inText_) text_.append(s);
  }
  // Returns the finished text and resets the state for the next item. Escapes are undone here and
  // not in text(), because the parser may split one between two pieces.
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

// Holds the workbook's strings in one buffer rather than one allocation each. String i runs from
// ends[i - 1] to ends[i]: for "ab", "" and "cd" the pool is "abcd" and the ends are 2, 2, 4.
struct SharedStrings : XmlHandler {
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
      // Done for an empty item too, because cells refer to the strings by position.
      ends.push_back(pool.size());
      inItem = false;
    }
  }
  void text(std::string_view s) override {
    if (inItem) item.text(s);
  }
  // Returns a copy, or nullopt for an index past the last string, which makeCell() reports as
  // damage.
  std::optional<std::string> at(std::size_t i) const {
    if (i >= ends.size()) return std::nullopt;
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return pool.substr(begin, ends[i] - begin);
  }
};

// The column of a cell reference ("AB12" -> 27); nullopt when it is not one.
std::optional<std::size_t> columnOf(const char* ref) {
  // Reads the letters as a base-26 number with digits 1 to 26: for "AB", 1 * 26 + 2 = 28, less one
  // for the zero-based index. What follows the letters is not looked at, since the row comes from
  // <row>.
  std::size_t col = 0, letters = 0;
  for (; *ref >= 'A' && *ref <= 'Z'; ++ref, ++letters) {
    col = col * 26 + static_cast<std::size_t>(*ref - 'A' + 1);
    // Stops a long run of letters before the number can overflow. "XFD" gives exactly 16384 and
    // passes.
    if (col > kMaxColumns) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return col - 1;
}

// Turns a worksheet's events into rows: <row> and <c> set the position, type and style, the text
// gathers in value_, the end of <c> makes the cell and the end of <row> queues the row. Most of
// what it is given is kept by reference and must outlive it.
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
      // The row number is optional in the file; a row without one follows the row before it.
      std::uint32_t number = row_ + 1;
      if (r) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(r, &end, 10);
        // Numbers must rise strictly, which rules out duplicate rows as well as 0, the result for
        // an empty attribute.
        if (*end || n <= row_ || n > kMaxRows) malformed("a row number out of order");
        number = static_cast<std::uint32_t>(n);
      }
      if (number > kMaxRows) malformed("more rows than a sheet has");
      row_ = number;
      column_ = 0;
      cells_.clear();
    } else if (name == "c") {
      const char* r = attr(attrs, "r");
      // A cell without a reference stands next to the one before it, which is what column_ tracks.
      std::size_t column = column_;
      if (r) {
        const auto c = columnOf(r);
        if (!c) malformed("a cell reference that is none");
        column = *c;
      }
      if (column >= kMaxColumns) malformed("a cell beyond the last column");
      cellColumn_ = column;
      column_ = column + 1;
      const char* t = attr(attrs, "t");
      // A cell without a type is a number.
      type_ = t ? t : "n";
      const char* s = attr(attrs, "s");
      // An index into the <cellXfs> list, not a format id. A cell without a style uses entry 0.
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
      // Merged ranges come after the rows in the file, so rows of earlier chunks may already have
      // been taken when this throws. A caller that wants all or nothing must wait until next() has
      // returned false.
      const char* ref = attr(attrs, "ref");
      mergedCells(file_, sheet_, ref ? ref : "?");
    }
  }

  void close(std::string_view, std::string_view name) override {
    if (name == "v") {
      inValue_ = false;
    } else if (name == "is") {
      inInline_ = false;
      // Set at the end of <is>, so that makeCell() finds an inline string in value_ like any other
      // content.
      value_ = inline_.take();
    } else if (inInline_) {
      inline_.close(name);
    } else if (name == "c") {
      Cell cell = makeCell();
      // Empty cells are not placed. Those before a later cell are filled in by place(), and the
      // rest would be trimmed anyway.
      if (!cell.empty()) place(cells_, cellColumn_, std::move(cell), file_);
    } else if (name == "row") {
      rows_.push(row_, std::move(cells_));
      // The vector has been moved from, and clear() gives it a known state for the next row.
      cells_.clear();
    } else if (name == "sheetData") {
      // What follows holds no rows, but may hold merged cells: read on to the end.
    }
  }

  void text(std::string_view s) override {
    if (inValue_) value_.append(s);
    if (inInline_) inline_.text(s);
  }

 private:
  [[noreturn]] void malformed(const std::string& what) const {
    throw SheetError(inQuotes(file_) + " is damaged: sheet '" + sheet_ + "' has " + what +
                     " (row " + std::to_string(row_) + ").");
  }

  // Builds the cell from type_, style_ and value_ once its element has closed. The text types
  // return first, and what remains must read as a number.
  Cell makeCell() {
    // Already unescaped by StringItem::take(). A second pass would turn a literal "_x000D_" into a
    // carriage return.
    if (type_ == "inlineStr") return textCell(std::move(value_));
    if (value_.empty()) return {};  // a formula without a value kept, or nothing
    if (type_ == "s") {
      char* end = nullptr;
      const unsigned long i = std::strtoul(value_.c_str(), &end, 10);
      // The value is a position in the shared strings, so trailing characters or an index past the
      // end mean damage, not an empty cell.
      const auto s = *end ? std::nullopt : strings_.at(i);
      if (!s) malformed("a shared string that the workbook does not hold");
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
      // Nineteen characters hold the date and time to the second; a fraction or zone after them is
      // dropped. "2024-01-05T08:30:00.5" becomes "2024-01-05 08:30:00", and a time of midnight is
      // left off, so "2024-01-05T00:00:00" becomes "2024-01-05".
      std::string iso = value_.substr(0, 19);
      if (iso.size() > 10) iso[10] = ' ';
      if (iso.size() == 19 && iso.compare(11, 8, "00:00:00") == 0) iso.resize(10);
      Cell c = textCell(iso);
      c.type = Cell::Type::Date;
      return c;
    }
    const auto v = parseNumber(value_);
    if (!v) malformed("a number that is none ('" + value_ + "')");
    static const NumberFormat general;
    // A style number outside the list, as when the workbook has no styles part, falls back to
    // General.
    const NumberFormat* format = style_ < formats_.size() ? formats_[style_] : &general;
    Cell c;
    // Day 0 of the 1904 system is 1904-01-01, which is day 1462 of the 1900 system that
    // NumberFormat and dateValueText() expect.
    const double serial = date1904_ ? *v + 1462 : *v;
    // 2958465 is 9999-12-31, the last day Excel has. A date format on a number outside the range
    // leaves the cell a Number, and it uses the unshifted value, since the offset makes sense only
    // for dates.
    if (format->isDate() && serial >= 0 && serial < 2958466) {
      c.type = Cell::Type::Date;
      c.shown = format->format(serial);
      c.value = dateValueText(serial);
    } else {
      c.type = Cell::Type::Number;
      c.shown = format->format(*v);
      c.value = valueText(*v);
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
  std::size_t column_ = 0, cellColumn_ = 0;
  std::vector<Cell> cells_;
  std::string type_, value_;
  unsigned long style_ = 0;
  bool inValue_ = false, inInline_ = false;
  StringItem inline_;
};

class XlsxBook : public Workbook {
 public:
  // Reads all that the sheets share, so selectSheet() has only the sheet's own part to open. The
  // workbook part comes first, because the styles and strings are found through its relationships.
  explicit XlsxBook(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {
    std::string book = "xl/workbook.xml";
    if (archive_->has("_rels/.rels")) {
      Relationships root;
      XmlReader(*archive_, "_rels/.rels", root).parseAll();
      // The root relationships say where the workbook part is; "xl/workbook.xml" is just the usual
      // place.
      if (const auto* r = root.ofType("/officeDocument")) book = partPath("", r->target);
    }
    XmlReader(*archive_, book, workbook_).parseAll();
    const std::string base = folderOf(book);
    // A part's relationships lie in a "_rels" folder beside it: "xl/workbook.xml" has
    // "xl/_rels/workbook.xml.rels".
    const std::string rels = base + "_rels/" + book.substr(base.size()) + ".rels";
    if (archive_->has(rels)) XmlReader(*archive_, rels, rels_).parseAll();
    base_ = base;

    const auto* stylesRel = rels_.ofType("/styles");
    const std::string styles = stylesRel ? partPath(base, stylesRel->target) : base + "styles.xml";
    if (archive_->has(styles)) {
      Styles s;
      XmlReader(*archive_, styles, s).parseAll();
      for (unsigned id : s.cellFormats) {
        // Many styles share one format id, so each code is parsed once. A code the file defines
        // comes before the built-in one of that id.
        auto found = formats_.find(id);
        if (found == formats_.end()) {
          const auto code = s.codes.find(id);
          found = formats_
                      .emplace(id, NumberFormat(code != s.codes.end()
                                                    ? code->second
                                                    : std::string(NumberFormat::builtin(id))))
                      .first;
        }
        // Pointers into a std::map stay valid as it grows; a vector of formats would not allow
        // this. The list keeps the order of cellFormats, so a cell's style number indexes it
        // directly.
        styleFormats_.push_back(&found->second);
      }
    }
    const auto* stringsRel = rels_.ofType("/sharedStrings");
    const std::string strings =
        stringsRel ? partPath(base, stringsRel->target) : base + "sharedStrings.xml";
    // A workbook without text cells may lack this part. The list then stays empty, and a cell that
    // refers to a shared string is refused.
    if (archive_->has(strings)) XmlReader(*archive_, strings, strings_).parseAll();
  }

  const char* kind() const override { return "xlsx"; }

  // An empty name takes the first sheet; otherwise the name must match exactly. A missing sheet is
  // reported here, before any row is read.
  void selectSheet(const std::string& name) override {
    std::vector<std::string> names;
    const WorkbookPart::Sheet* chosen = nullptr;
    for (const auto& s : workbook_.sheets) {
      names.push_back(s.name);
      if (!chosen && (name.empty() || s.name == name)) chosen = &s;
    }
    if (!chosen) noSheet(archive_->name(), name, names);
    std::string target;
    for (const auto& r : rels_.rels)
      if (r.id == chosen->relId) target = partPath(base_, r.target);
    if (target.empty())
      throw SheetError(inQuotes(archive_->name()) + " is damaged: sheet '" + chosen->name +
                       "' has no part in the archive.");
    // Must be set before the handler is made, because the handler keeps a reference to sheet_ for
    // its messages.
    sheet_ = chosen->name;
    handler_ = std::make_unique<XlsxSheet>(archive_->name(), sheet_, strings_, styleFormats_,
                                           workbook_.date1904, rows_);
    reader_ = std::make_unique<XmlReader>(*archive_, target, *handler_);
  }

  // Parses just until a row is waiting. The loop ends with an empty queue only when the part is
  // finished or no sheet was selected, and pop() then returns false.
  bool next(Row& row) override {
    while (rows_.empty() && reader_ && reader_->step()) {
    }
    return rows_.pop(row);
  }
  std::uint64_t bytesDone() const override { return reader_ ? reader_->done() : 0; }
  // Counts the unpacked bytes of the chosen sheet's part alone. It is 0 before a sheet is selected
  // and when the archive states no size, so a caller must not divide by it unchecked.
  std::uint64_t bytesTotal() const override { return reader_ ? reader_->size() : 0; }

 private:
  std::unique_ptr<Archive> archive_;
  WorkbookPart workbook_;
  Relationships rels_;
  std::string base_;
  std::map<unsigned, NumberFormat> formats_;
  // Indexed by a cell's style number; the pointers lead into formats_.
  std::vector<const NumberFormat*> styleFormats_;
  SharedStrings strings_;
  RowQueue rows_;
  std::unique_ptr<XlsxSheet> handler_;
  std::unique_ptr<XmlReader> reader_;
};

// --- .ods ----------------------------------------------------------------------------------

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kCalcExt =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// Reads a repeat or span count. A missing, zero or unreadable count means 1, and the cap at
// kMaxRows keeps a huge one from being cut to a wrong 32-bit value.
std::uint32_t count(const char** attrs, std::string_view name) {
  const char* v = attr(attrs, name, kTable);
  if (!v) return 1;
  const unsigned long n = std::strtoul(v, nullptr, 10);
  return n == 0 ? 1 : static_cast<std::uint32_t>(std::min<unsigned long>(n, kMaxRows));
}

// "PT10H30M00S" (or "P1DT2H") as a fraction of days; nullopt when it is not one.
std::optional<double> durationDays(std::string_view s) {
  // Adds up the units as days: "PT10H30M00S" is 10 / 24 + 30 / 1440 = 0.4375. Years and months
  // have no fixed length in days and are refused; "M" means minutes only after the "T".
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
    n = std::strtod(digits.c_str(), nullptr);
    number = !digits.empty();
    digits.clear();
    // A unit letter without a number before it, as in "PTH", is not a duration.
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
  // Digits left over without a unit also make the text invalid.
  return digits.empty() ? std::optional<double>(days) : std::nullopt;
}

// Reads content.xml, which holds all sheets one after another. It notes the names as they pass,
// turns the wanted sheet into rows, and sets `finished` at that sheet's end. Unlike an .xlsx, the
// file gives repeat counts for rows and cells in place of positions, so row_ and column_ are kept
// by counting.
class OdsContent : public XmlHandler {
 public:
  OdsContent(const std::string& file, std::string wanted, RowQueue& rows)
      : file_(file), wanted_(std::move(wanted)), rows_(rows) {}

  std::vector<std::string> names;  // the sheets met so far
  std::string sheet;               // the one read, once met

  void open(std::string_view ns, std::string_view name, const char** attrs) override {
    // Inside a skipped element just the depth is tracked, so that close() finds the matching end
    // even when elements of the same name are nested.
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (ns == kTable && name == "table") {
      ++tableDepth_;
      // A table inside a cell is not a sheet: its name is not recorded, and the test below ignores
      // its rows.
      if (tableDepth_ > 1) return;
      const char* n = attr(attrs, "name", kTable);
      names.push_back(n ? n : "");
      // The first sheet of a matching name is read; an empty `wanted_` matches the first sheet of
      // all.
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
      cells_.clear();
    } else if (ns == kTable && (name == "table-cell" || name == "covered-table-cell")) {
      // Refused at once, as the span stands on the cell itself. With column_ 1, row_ 2 and two
      // columns spanned, the message names "B3:C3"; a covered cell without a span of its own gives
      // a single position.
      const std::uint32_t spanC = count(attrs, "number-columns-spanned");
      const std::uint32_t spanR = count(attrs, "number-rows-spanned");
      if (name == "covered-table-cell" || spanC > 1 || spanR > 1)
        mergedCells(file_, sheet,
                    columnName(std::min(column_, kMaxColumns)) + std::to_string(row_ + 1) +
                        (spanC > 1 || spanR > 1
                             ? ":" + columnName(std::min(column_ + spanC - 1, kMaxColumns)) +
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
      // Each type keeps its exact value in an attribute of its own, apart from the text shown.
      // Float, percentage and currency share "value".
      value_ = type_ == "date"      ? get("date-value")
               : type_ == "time"    ? get("time-value")
               : type_ == "boolean" ? get("boolean-value")
               : type_ == "string"  ? get("string-value")
                                    : get("value");
      // Tells an attribute that is there but empty from one that is missing: the first makes a
      // text cell, the second may leave the cell empty.
      hasStringValue_ = type_ == "string" && attr(attrs, "string-value", kOffice);
      // LibreOffice marks a formula's error so; the cell shows it ("Err:510", "#DIV/0!").
      const char* calc = attr(attrs, "value-type", kCalcExt);
      // Must come after value_ and hasStringValue_ are set, which depend on the type the file
      // gives.
      if (calc && std::strcmp(calc, "error") == 0) type_ = "error";
    } else if (inCell_ && ns == kText && name == "p") {
      if (paragraphs_++ > 0) text_ += '\n';  // paragraphs of a cell are its lines
      inParagraph_ = true;
    } else if (inCell_ && ns == kOffice && name == "annotation") {
      // A comment has paragraphs of its own, which would otherwise be added to the cell's lines.
      skip_ = 1;  // a comment on the cell is no part of its value
    } else if (inParagraph_ && ns == kText) {
      if (name == "s") {
        const char* c = attr(attrs, "c", kText);
        // OpenDocument collapses runs of blanks, so extra ones are written as an element with a
        // count, 1 if absent. The cap keeps a huge count from filling memory.
        text_.append(c ? std::min<unsigned long>(std::strtoul(c, nullptr, 10), 1 << 16) : 1, ' ');
      } else if (name == "tab") {
        text_ += '\t';
      } else if (name == "line-break") {
        text_ += '\n';
      } else if (name == "note" || name == "ruby-text") {
        // Footnotes and ruby readings sit inside the paragraph, but are not part of the text it
        // shows.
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
      // The decrement has to happen at each table's end, so it stands first, before the && can cut
      // the test short.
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
      Cell cell = makeCell();
      // A repeated empty cell only moves column_ on. Rows are often padded to the sheet's edge
      // this way, and placing those cells would cost memory for nothing.
      if (!cell.empty())
        for (std::uint32_t i = 0; i < cellRepeat_; ++i) place(cells_, column_ + i, cell, file_);
      column_ += cellRepeat_;
    } else if (ns == kTable && name == "table-row") {
      // Empty rows may run past the limit, as a sheet's unused rest is often written as one
      // repeated row. Only a row with content is refused. The test must come before push() takes
      // the cells away.
      if (row_ + rowRepeat_ > kMaxRows) {
        bool any = false;
        for (const Cell& c : cells_) any = any || !c.empty();
        if (any) malformed("more rows than a sheet has");
      }
      rows_.push(row_ + 1, std::move(cells_), rowRepeat_);
      cells_.clear();
      // row_ is the number of rows passed so far, hence the + 1 wherever a row number is shown.
      row_ += rowRepeat_;
    }
  }

  // Text in spans and links within the paragraph is kept too, because inParagraph_ stays set until
  // the paragraph ends.
  void text(std::string_view s) override {
    if (inParagraph_ && skip_ == 0) text_.append(s);
  }

  // True from the start of the wanted sheet. If it is still false when the document has ended,
  // there is no such sheet and `names` is complete.
  bool found() const { return done_ || reading_; }

 private:
  [[noreturn]] void malformed(const std::string& what) const {
    throw SheetError(inQuotes(file_) + " is damaged: sheet '" + sheet + "' has " + what + " (row " +
                     std::to_string(row_ + 1) + ").");
  }

  // The value comes from the attributes and the shown form from the paragraphs. Where the cell has
  // no text, the shown form is made from the value.
  Cell makeCell() {
    Cell c;
    if (type_.empty() || type_ == "string") {
      if (!hasStringValue_ && paragraphs_ == 0) return c;
      // The paragraphs win over the string-value attribute, so value and shown form both hold what
      // the user sees.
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
      // Same form as the ISO dates of an .xlsx: a blank for the "T", seconds at most, and no time
      // at midnight.
      if (v.size() > 10) v[10] = ' ';
      if (v.size() == 19 && v.compare(11, 8, "00:00:00") == 0) v.resize(10);
      c.type = Cell::Type::Date;
      c.value = v;
      c.shown = text_.empty() ? v : text_;
      return c;
    }
    if (type_ == "time") {
      // A time becomes a fraction of a day, 0.4375 for "PT10H30M00S", and goes through
      // dateValueText() as a time in an .xlsx does, so both kinds of file give the same value.
      const auto days = durationDays(value_);
      if (!days) malformed("a time that is none ('" + value_ + "')");
      c.type = Cell::Type::Date;
      c.value = dateValueText(*days);
      c.shown = text_.empty() ? c.value : text_;
      return c;
    }
    const auto v = parseNumber(value_);  // float, percentage, currency
    if (!v) malformed("a number that is none ('" + value_ + "')");
    c.type = Cell::Type::Number;
    c.value = valueText(*v);
    // A percentage has the value 0.25 and the text "25%"; the text is kept as the file has it,
    // since no number format is read for an .ods.
    c.shown = text_.empty() ? generalText(*v) : text_;
    return c;
  }

  const std::string& file_;
  const std::string wanted_;
  RowQueue& rows_;
  int tableDepth_ = 0;
  int skip_ = 0;  // depth inside a part of a cell that is not its text
  bool reading_ = false, done_ = false;
  std::uint32_t row_ = 0, rowRepeat_ = 1, cellRepeat_ = 1;
  std::size_t column_ = 0;
  std::vector<Cell> cells_;
  bool inCell_ = false, inParagraph_ = false, hasStringValue_ = false;
  int paragraphs_ = 0;
  std::string type_, value_, text_;
};

// Unlike XlsxBook, it has no list of sheets up front: the names are known only as content.xml is
// parsed, so the sheet's name and a missing sheet come to light in next().
class OdsBook : public Workbook {
 public:
  explicit OdsBook(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
  const char* kind() const override { return "ods"; }

  // Does not check the name. The handler is made before the reader, which keeps a reference to it.
  void selectSheet(const std::string& name) override {
    handler_ = std::make_unique<OdsContent>(archive_->name(), name, rows_);
    reader_ = std::make_unique<XmlReader>(*archive_, "content.xml", *handler_);
    wanted_ = name;
  }

  bool next(Row& row) override {
    while (rows_.empty() && reader_ && reader_->step()) {
    }
    // Done before the row is returned, so the sheet's real name is known with the first row even
    // when the first sheet was asked for by an empty name.
    if (handler_ && handler_->found()) sheet_ = handler_->sheet;
    if (rows_.pop(row)) return true;
    // Reached only once the whole document has been parsed with no row left. A sheet that exists
    // but is empty was found, and so just returns false.
    if (handler_ && !handler_->found()) noSheet(archive_->name(), wanted_, handler_->names);
    return false;
  }
  std::uint64_t bytesDone() const override { return reader_ ? reader_->done() : 0; }
  std::uint64_t bytesTotal() const override { return reader_ ? reader_->size() : 0; }

 private:
  std::unique_ptr<Archive> archive_;
  std::unique_ptr<OdsContent> handler_;
  std::unique_ptr<XmlReader> reader_;
  std::string wanted_;
  RowQueue rows_;
};

// Takes ownership of `zip` at once, so the archive is closed if a later step throws. An
// OpenDocument file names its kind in "mimetype"; an Office file is known by its content types.
std::unique_ptr<Workbook> openArchive(zip_t* zip, std::uint64_t size, const std::string& name) {
  auto archive = std::make_unique<Archive>(zip, size, name);
  if (archive->has("mimetype")) {
    const std::string type = archive->readAll("mimetype");
    // Compares the start only, which also accepts the "-template" type and a line break after the
    // name.
    if (type.rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0)
      return std::make_unique<OdsBook>(std::move(archive));
  } else if (archive->has("xl/workbook.xml") || archive->has("[Content_Types].xml")) {
    if (archive->has("[Content_Types].xml")) {
      const std::string types = archive->readAll("[Content_Types].xml");
      // Word and PowerPoint files have the same layout; the word "spreadsheetml" in the content
      // types tells a workbook from them.
      if (types.find("spreadsheetml") != std::string::npos)
        return std::make_unique<XlsxBook>(std::move(archive));
    }
  }
  throw SheetError(inQuotes(name) +
                   " is a zip archive but not a workbook (.xlsx or .ods); save the questions as "
                   "one of those, or as CSV.");
}

[[noreturn]] void unreadableZip(const std::string& name, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied before zip_error_fini(), because the message belongs to the error object.
  const std::string why = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw SheetError(inQuotes(name) + " is damaged or cut short: its zip archive cannot be read (" +
                   why + ").");
}

}  // namespace

// Goes by the content, not by the file's extension. Input shorter than a signature falls through
// to Other.
Container containerOf(std::string_view b) {
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return Container::Zip;
  // An archive without entries starts with its end record. Treating it as a zip gives the user a
  // message about the archive's content.
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("PK\x05\x06", 4)) return Container::Zip;
  if (b.size() >= 8 && b.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") return Container::Ole;
  return Container::Other;
}

// `path` is what gets read, `name` what the messages show. Just the head is read to find the
// container, and libzip then opens the path itself.
std::unique_ptr<Workbook> Workbook::open(const std::string& path, const std::string& name) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw SheetError("Could not open " + inQuotes(name) + "; " + std::strerror(errno) + ".");
  char head[kSniffBytes] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const Container kind = containerOf(std::string_view(head, n));
  if (kind == Container::Ole) {
    // The directory may lie anywhere in the file: it is read whole.
    std::string bytes;
    if (std::FILE* g = std::fopen(path.c_str(), "rb")) {
      char buffer[kChunk];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, g)) > 0;)
        bytes.append(buffer, got);
      std::fclose(g);
    }
    refuseOle(bytes, name);
  }
  if (kind != Container::Zip)
    throw SheetError(inQuotes(name) + " is not a workbook (.xlsx or .ods).");
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's structure while opening, so a damaged file is
  // more likely to fail here than halfway through a sheet.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip) unreadableZip(name, code);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Without a size the archive gets the smallest budget rather than none.
  return openArchive(zip, ec ? 0 : size, name);
}

// The same as open() for a file already in memory; `bytes` is taken over, not copied, once it is
// known to be a zip.
std::unique_ptr<Workbook> Workbook::fromBytes(std::string bytes, const std::string& name) {
  const Container kind = containerOf(bytes);
  if (kind == Container::Ole) refuseOle(bytes, name);
  if (kind != Container::Zip)
    throw SheetError(inQuotes(name) + " is not a workbook (.xlsx or .ods).");
  // The archive reads from the bytes in place; the workbook keeps them.
  auto data = std::make_shared<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which remains the string's.
  zip_source_t* source = zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) {
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free. The code is read out before the error object is released.
    zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    unreadableZip(name, code);
  }
  zip_error_fini(&error);
  auto book = openArchive(zip, data->size(), name);
  // Moving the pointer leaves the string where it is, so the addresses libzip holds stay valid.
  // held_ belongs to the base class and is destroyed after the derived book's archive, which reads
  // from it.
  book->held_ = std::move(data);
  return book;
}

// The inverse of columnOf(). There is no zero digit, hence the n - 1 in both places: column 27 has
// n = 28, giving "B", then n = 1, giving "A" in front, so "AB"; column 25 is "Z" and 26 is "AA".
std::string columnName(std::size_t column) {
  std::string name;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

}  // namespace examdb::sheet
