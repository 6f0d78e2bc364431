/*
 * Accepts a single statement form, select * from a table, and returns the table's name without its
 * quoting. A Cursor moves left to right over the command, and parseSelectAll consumes one piece
 * after another, skipping blanks between them. The first piece that does not fit throws an Error
 * whose text depends on how far parsing got.
 */
#include "mdb/read/sql.h"

#include <cctype>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {
namespace {

const char* const kNotAStatement = trLater_(
    "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
const char* const kFromClause = trLater_("Syntax error in FROM clause.");
const char* const kSelectList = trLater_(
    "Syntax error in query. Only every column of one table can be selected, as in "
    "'select * from <table>'.");

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Characters that end a plain (unquoted) name.
bool stopsName(char c) {
  // A hyphen or a digit does not stop a name, so a-1 is read whole.
  return blank(c) || std::string_view(";,()[]`'\"*=<>+!.").find(c) != std::string_view::npos;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  void skipBlanks() {
    while (i_ < s_.size() && blank(s_[i_])) ++i_;
  }
  bool atEnd() const { return i_ >= s_.size(); }
  // The '\0' at the end matches none of the characters callers test for, so they need no separate
  // end check.
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  void advance(std::size_t n = 1) { i_ += n; }
  // Consumes `word` (any case) when it stands here as a whole word.
  bool keyword(std::string_view word) {
    // Relies on i_ not being past the end, since the unsigned subtraction would wrap.
    if (s_.size() - i_ < word.size()) return false;
    // Only the text is lowered, so `word` must be given in lower case.
    for (std::size_t k = 0; k < word.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(s_[i_ + k])) != word[k]) return false;
    std::size_t after = i_ + word.size();
    if (after < s_.size()) {
      auto c = static_cast<unsigned char>(s_[after]);
      // "select*" matches but "selected" does not; bytes from 0x80 up count as part of a word.
      if (std::isalnum(c) || c == '_' || c >= 0x80) return false;
    }
    // The position moves only on a full match, so several keywords can be tried at one place.
    i_ = after;
    return true;
  }
  std::string_view rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string parseSelectAll(std::string_view command) {
  Cursor c(command);
  c.skipBlanks();
  if (!c.keyword("select")) {
    for (auto kw : {"delete", "insert", "procedure", "update", "transform", "parameters", "create",
                    "drop", "alter"}) {
      if (c.keyword(kw))
        throw Error(
            words(tr_("Only 'select * from <table>' is supported; the command is '%s'."), kw));
    }
    throw Error(tr_(kNotAStatement));
  }
  c.skipBlanks();
  if (c.peek() != '*') throw Error(tr_(kSelectList));
  c.advance();
  c.skipBlanks();
  if (!c.keyword("from")) {
    if (c.atEnd()) throw Error(tr_("Syntax error in query. Incomplete query clause."));
    throw Error(tr_(kSelectList));
  }
  c.skipBlanks();
  std::string name;
  char open = c.peek();
  if (open == '[' || open == '`') {
    char close = open == '[' ? ']' : '`';
    c.advance();
    std::string_view rest = c.rest();
    std::size_t end = rest.find(close);
    // The first closing mark ends the name, with no escape for it; [Order Details] gives end = 13,
    // and 14 characters are consumed.
    if (end == std::string_view::npos || end == 0) throw Error(tr_(kFromClause));
    name.assign(rest.substr(0, end));
    c.advance(end + 1);
  } else {
    std::string_view rest = c.rest();
    std::size_t end = 0;
    while (end < rest.size() && !stopsName(rest[end])) ++end;
    if (end == 0) throw Error(tr_(kFromClause));
    name.assign(rest.substr(0, end));
    c.advance(end);
  }
  c.skipBlanks();
  if (c.peek() == ';') {
    c.advance();
    c.skipBlanks();
  }
  // Anything left, such as a where clause or a second semicolon, is refused rather than ignored.
  if (!c.atEnd()) throw Error(tr_(kFromClause));
  return name;
}

}  // namespace mdb
