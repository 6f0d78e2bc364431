// examdb: look into an Access question bank from the command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/runtime.h"
#include "mdb/words.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/server/server_convert.h"
#include "tools/examdb/text_out.h"

namespace {

using examdb::columnsOf;
using examdb::wideLead;

using examdb::Command;

// New commands are added here and declared in commands.h.
constexpr Command kCommands[] = {
    {"tables", "FILE", trLater_("list the user tables, one per line"), "", examdb::listTables},
    {"schema", "FILE TABLE", trLater_("show a table's columns and indexes"), "",
     examdb::showSchema},
    {"export", "FILE TABLE [--bom] [--format csv|xlsx] [--output OUT]",
     trLater_(
         "write a table as CSV to stdout (UTF-8, header row, RFC 4180 quoting, LF row ends), or "
         "into a file as CSV or as an .xlsx workbook; of an Access 2007-2019 file's attachment "
         "field, the file names, and of a multi-value field, its values, each joined by \"; \""),
     trLater_(
         "  --bom             start with a UTF-8 byte order mark, so that Excel reads the text as\n"
         "                    UTF-8 (CSV only)\n"
         "  --format FORMAT   csv (the default) or xlsx: a workbook with a bold, frozen header\n"
         "                    row, text as text, numbers as numbers, dates as dates; into\n"
         "                    --output, or to stdout when that is a file or a pipe\n"
         "  --output OUT      write into the file OUT, not to stdout, and say how many rows; it\n"
         "                    is written beside OUT under a new name and takes OUT's place once\n"
         "                    complete, so a failed export leaves OUT as it was. A symbolic link\n"
         "                    at OUT is replaced, never written through; a folder, a pipe or a\n"
         "                    device there is refused.\n"),
     examdb::exportTable},
    {"import", "FILE TABLE LIST [--update] [--create-table] [--encoding ENC] [--sheet NAME]",
     trLater_(
         "append the rows of a question list (CSV, or an .xlsx or .ods workbook, told by its "
         "content; header row naming the columns) to a table, making the file and its table "
         "when FILE is missing; a list named - or /dev/stdin is read from standard input, a pipe "
         "too. Rows of empty fields are skipped; a row the table holds already, with the same "
         "text, is appended again with a warning. To edit a bank in a spreadsheet: export it "
         "(--format xlsx), change or add rows, and import the sheet with --update"),
     trLater_(
         "  --update         a row whose key (the table's primary key, such as ID) is in the\n"
         "                   table changes that row, only the cells that differ; a row with an\n"
         "                   empty key is appended; nothing is deleted. Says how many rows were\n"
         "                   changed, appended and left as they were.\n"
         "  --create-table   make TABLE in an existing FILE that lacks it (without this, a\n"
         "                   table name the file does not have is refused, naming its tables)\n"
         "  --encoding ENC   a CSV file's encoding: utf-8 (the default), gbk, gb18030, big5 or\n"
         "                   utf-16; a byte order mark at its start decides over this option.\n"
         "                   Excel on a Chinese Windows saves CSV in gbk. Not for workbooks.\n"
         "  --sheet NAME     the workbook's sheet to read; the first when not given\n"
         "  A line of a CSV list may hold at most 1 MiB.\n"
         "  Every option may also be given as --option=VALUE (--encoding=gbk).\n"),
     examdb::importCsv},
    {"update", "FILE TABLE --where COLUMN=VALUE --set COLUMN=VALUE...",
     trLater_("change the rows whose COLUMN shows VALUE"),
     trLater_(
         "  --where COLUMN=VALUE      the rows to change: those whose COLUMN shows VALUE\n"
         "  --set COLUMN=VALUE...     the new values, several after one --set, or one per --set;\n"
         "                            an empty VALUE makes the field null\n"),
     examdb::updateRows},
    {"users", "FILE",
     trLater_(
         "list the users of Access and other Jet programs that the bank's lock file (FILE with "
         "the extension .ldb or .laccdb) names: one a line, machine, user, and live (has the "
         "bank open now) or stale (left behind), separated by tabs"),
     "", examdb::listUsers},
    {"convert", "SOURCE TARGET",
     trLater_(
         "make TARGET, a new Access 2002-2003 database (.mdb, Jet 4), holding every user table of "
         "SOURCE (an Access 2007-2019 .accdb, or any bank examdb reads) with its rows, columns, "
         "primary key and indexes; TARGET must not exist, and appears only once complete"),
     trLater_(
         "  Each column keeps its kind, except those Jet 4 lacks: a Large Number (BIGINT) becomes\n"
         "  a Decimal of 19 digits, an extended Date/Time a Date/Time (a date before the year\n"
         "  100 fails the conversion; the time keeps what a Date/Time holds, to a few\n"
         "  microseconds), a calculated column a plain column of its result's kind holding the\n"
         "  values Access computed; attachment and multi-value columns, which Jet 4 cannot hold,\n"
         "  are left out, each named in a warning on stderr, with any index over them.\n"
         "  Auto-numbers keep their values. Text indexes are written in Jet 4's General sort "
         "order,\n"
         "  for every character (Chinese too), and kept.\n"
         "  SOURCE is only read.\n"
         "  TARGET may be a PostgreSQL database, as a libpq connection string or URI: the tables\n"
         "  are made there in one transaction, or none is; or SOURCE one, whose schema's tables\n"
         "  become a new bank (docs/server.md).\n"),
     examdb::convertBankOrServer},
    {"check", "FILE",
     trLater_("verify page maps, row counts and indexes, every key searched from its root; exit 1 "
              "on any "
              "problem"),
     "", examdb::checkBank},
};

// Only marked for translation here, as a constant is fixed before main() starts the translations;
// tr_() looks it up when it is printed.
constexpr const char* kExitStatus = trLater_(
    "exit status: 0 done, 1 failed (the reason follows \"examdb: \" on stderr),\n"
    "2 wrong call\n");

constexpr std::size_t kWidth = 80;  // a terminal's columns, which help never passes

// Marks that never start a line: ，。；：、）！？”》 (each three bytes in UTF-8).
bool closingMark(std::string_view c) {
  // Each entry is one whole character, so the caller must pass exactly one character's three bytes
  // for a match.
  static constexpr std::string_view kMarks[] = {"，", "。", "；", "：", "、",
                                                "）", "！", "？", "”",  "》"};
  for (std::string_view m : kMarks)
    if (c == m) return true;
  return false;
}

// `text` in lines of at most kWidth columns, broken at blanks, and between Chinese
// characters, which have none: the first after `first`, the rest after `indent` blanks.
std::string wrapped(std::string_view text, const std::string& first, std::size_t indent) {
  // Gathers bytes into word and lets put() place it. column is where the next word would start,
  // counted in screen columns and not in bytes, since a Chinese character has three bytes but
  // takes two columns.
  std::string out = first, word;
  std::size_t column = columnsOf(first);
  // lineStart begins as true, so the first word follows `first` without an added blank and is
  // never moved to a new line, however long it is.
  bool lineStart = true, blank = false;  // blank: a blank stood before `word`
  auto put = [&] {
    if (word.empty()) return;
    // The blank counts only if it will be written. At column 75, a 4-column word after a blank
    // makes 75 + 1 + 4 = 80 and stays; a 5-column one makes 81 and goes to the next line.
    const std::size_t gap = !lineStart && blank ? 1 : 0, width = columnsOf(word);
    if (!lineStart && column + gap + width > kWidth) {
      // The blank before the word is dropped here, because the line break takes its place.
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (gap) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    lineStart = false;
    blank = false;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == ' ') {
      // Several blanks in a row act as one: put() returns at once when word is empty, and blank is
      // merely set again.
      put();
      blank = true;
    } else if (wideLead(ch)) {
      // A Chinese character is a word of its own; a closing mark stays with what it closes.
      const std::string_view c = text.substr(i, 3);
      // A closing mark joins the word gathered so far, so "CSV" followed by "，" is placed as one
      // word and no line can start with the mark. Any other character first sends that word out.
      if (!closingMark(c)) put();
      word += c;
      // i += 2 moves to the last byte of the character. Each mark that follows joins the word, and
      // i ends on the last byte taken, as the outer loop's ++i expects.
      for (i += 2; i + 3 < text.size() && closingMark(text.substr(i + 1, 3)); i += 3)
        word += text.substr(i + 1, 3);
      put();
    } else {
      word += text[i];
    }
  }
  // The last word has no blank after it that would have placed it.
  put();
  return out + '\n';
}

// A command's options text, each option's explanation (and each paragraph of lines that
// start with two blanks) wrapped anew under its own first column.
std::string wrappedOptions(std::string_view text) {
  // Collects one block at a time, an option or a paragraph, as a head and a body. Each line either
  // begins a new block or continues the open one, and a block is wrapped only when the next begins
  // or the text ends.
  std::string out, head, body;
  std::size_t indent = 0;
  // Does nothing while no block is open, so the call made for the first option adds no empty line.
  auto flush = [&] {
    if (!head.empty() || !body.empty()) out += wrapped(body, head, indent);
    head.clear();
    body.clear();
  };
  while (!text.empty()) {
    // The last line may have no line break; find() then gives npos, which is brought down to the
    // text's size.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t start = line.find_first_not_of(' ');
    // A blank line is dropped and does not end the open block.
    if (start == std::string_view::npos) continue;
    if (start == 2 && line[2] == '-') {  // "  --name VALUE   what it does"
      flush();
      // Two blanks in a row separate an option from its explanation; the search starts at 2 to
      // pass the line's own indent. In "  --format FORMAT   csv" the gap is at 17 and the
      // explanation at 20, so later lines are indented by 20. Without a gap the whole line is the
      // head.
      const std::size_t gap = line.find("  ", 2);
      indent = gap == std::string_view::npos ? line.size() : line.find_first_not_of(' ', gap);
      head = std::string(line.substr(0, indent));
      body = std::string(line.substr(std::min(indent, line.size())));
    } else if (start == 2 && (indent != 2 || body.empty() || body.back() == '.' ||
                              body.ends_with("\xE3\x80\x82"))) {  // "。"
      // A paragraph of its own; one line that does not end a sentence goes on in the next.
      flush();
      // An indent of 2 also tells the next line that a paragraph is open. Another line with two
      // blanks then continues it, unless the body already ends with a full stop, Western or
      // Chinese.
      indent = 2;
      head = "  ";
      body = std::string(line.substr(2));
    } else {
      // A continued line gives up its own indent and line break, and one blank joins it to the
      // body. wrapped() then breaks the lines anew, so a translation need not keep to the source's
      // line lengths.
      body += ' ';
      body += line.substr(start);
    }
  }
  flush();
  return out;
}

// The stream is the caller's choice: help that was asked for goes to stdout, while the list shown
// after a wrong call goes to stderr and stays out of redirected output.
void listCommands(std::FILE* out) {
  std::fputs(tr_("usage: examdb COMMAND ARGS...\n"
                 "       examdb [COMMAND] --help | --version\n\ncommands:\n"),
             out);
  for (const Command& c : kCommands) {
    const std::string head = std::string("  examdb ") + c.name + " ";
    // Only the summary below is translated; the synopsis is printed as it stands. Its further
    // lines are indented by the length of head, so they line up after the command's name.
    std::fputs(wrapped(c.synopsis, head, head.size()).c_str(), out);
    std::fputs(wrapped(tr_(c.summary), "      ", 6).c_str(), out);
  }
}

// Returns the exit status for a wrong call, so that main() can return the result directly. A null
// problem prints the list without a message, as when examdb is run with no arguments.
int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "examdb: %s\n", problem);
  listCommands(stderr);
  return 2;
}

int help() {
  listCommands(stdout);
  std::printf("\n%s", tr_(kExitStatus));
  return 0;
}

int commandHelp(const Command& c) {
  // The translated "usage:" may hold Chinese characters, so the indent is measured with
  // columnsOf(). The byte length would push the further lines too far to the right.
  const std::string head = tr_("usage: examdb ") + std::string(c.name) + " ";
  std::printf("%s\n%s", wrapped(c.synopsis, head, columnsOf(head)).c_str(),
              wrapped(tr_(c.summary), "", 0).c_str());
  // A command whose options text is empty gets no "options" heading.
  if (*c.options) std::printf(tr_("\noptions:\n%s"), wrappedOptions(tr_(c.options)).c_str());
  std::printf("\n%s", tr_(kExitStatus));
  return 0;
}

int version() {
  std::printf("examdb %s\n", EXAM_VERSION);
  return 0;
}

bool isHelp(std::string_view a) {
  return a == "--help" || a == "-h";
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because the usage and error texts below go through tr_().
  mdb::startWords();
  if (argc < 2) return usage(nullptr);
  const std::string_view name = argv[1];
  // Help and version are answered before the runtime starts, here and in the loop over the
  // arguments, so they also work where the text converters are missing.
  if (isHelp(name)) return help();
  if (name == "--version") return version();
  const Command* command = nullptr;
  // "examdb help export" looks up "export". A bare "help" is looked up as itself and matches no
  // command, which the test after the loop lets through.
  const std::string_view wanted = name == "help" && argc > 2 ? argv[2] : name;
  for (const Command& c : kCommands)
    if (wanted == c.name) command = &c;
  if (!command && !(name == "help" && argc == 2))
    return usage(mdb::words(tr_("unknown command '%s'"), std::string(wanted).c_str()).c_str());
  // Below this line command is set: the one case that passes the test above without a command is a
  // bare "help", and it returns here.
  if (name == "help") return command ? commandHelp(*command) : help();

  // Leaves out the program's and the command's names. argc is at least 2 by now, so the range is
  // valid and may be empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& a : args) {
    // The "--" itself stays in args, which the command receives unchanged.
    if (a == "--") break;  // what follows is an argument, whatever it looks like
    if (isHelp(a)) return commandHelp(*command);
    if (a == "--version") return version();
  }
  if (!mdb::startRuntime()) {
    std::fprintf(stderr, "examdb: %s\n",
                 tr_("The text converters the database engine needs are missing."));
    return 1;
  }
  // Stops the runtime whichever return below is taken. It is declared after the start succeeded,
  // so a failed start is not followed by a stop, and outside the try block, so the handlers still
  // run before the stop.
  struct RuntimeStop {
    ~RuntimeStop() { mdb::stopRuntime(); }
  } runtimeStop;
  try {
    // The command's result becomes the exit status.
    return command->run(args);
  } catch (const examdb::UsageError& e) {
    // A wrong call that the command itself finds also exits with 2, but shows only that command's
    // synopsis instead of the whole list.
    const std::string head = tr_("usage: examdb ") + std::string(command->name) + " ";
    std::fprintf(stderr, tr_("examdb: %s\n%s(examdb %s --help explains it)\n"), e.what(),
                 wrapped(command->synopsis, head, columnsOf(head)).c_str(), command->name);
    return 2;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is a std::exception too, so its handler has to stand before the general one;
    // otherwise the user would see the library's what() and not this translated text.
    std::fprintf(stderr, "examdb: %s\n", tr_("Out of memory."));
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "examdb: %s\n", e.what());
    return 1;
  }
}
