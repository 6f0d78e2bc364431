// examdb tables, schema and export.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mdb/database.h"
#include "mdb/jet_users.h"
#include "mdb/recordset.h"
#include "mdb/words.h"
#include "pgsource/source.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/io/table_files.h"
#include "tools/examdb/options.h"
#include "tools/examdb/server/server_link.h"
#include "tools/examdb/text_out.h"

namespace examdb {
namespace {

// The flags follow from the column's definition alone, and several can apply at once. A Numeric
// column's precision and scale go first, because its length does not tell them.
std::vector<std::string> columnFlags(const mdb::Column& c) {
  std::vector<std::string> flags;
  if (c.kind == mdb::Kind::Numeric)
    flags.push_back(mdb::words(tr_("precision %d, scale %d"), c.precision, c.scale));
  if (c.fixed) flags.push_back(tr_("fixed"));
  if (c.autoNumber) flags.push_back(tr_("auto-number"));
  // An auto-number column that cannot be updated is listed as auto-number only, not as read-only
  // too.
  if (!c.updatable && !c.autoNumber) flags.push_back(tr_("read-only"));
  if (!c.nullable) flags.push_back(tr_("not null"));
  return flags;
}

std::vector<std::string> indexFlags(const mdb::Index& index) {
  std::vector<std::string> flags;
  if (index.primaryKey) flags.push_back(tr_("primary key"));
  if (index.unique) flags.push_back(tr_("unique"));
  if (index.ignoreNulls) flags.push_back(tr_("ignore nulls"));
  if (index.foreignKey) flags.push_back(tr_("foreign key"));
  return flags;
}

}  // namespace

// The list is gathered whole before it is written, so a failure while reading the names prints no
// partial list.
int listTables(Args args) {
  const ParsedArgs a(args, {}, 1);
  const auto db = pgsource::openSource(a[0], kServerBounds);
  std::string out;
  for (const std::string& name : db->tableNames()) out += name + '\n';
  writeOut(out);
  return 0;
}

// Builds the whole description in one string and writes it once, on either of the two ways out.
// The columns and the indexes are aligned as separate tables, each with its own heading row.
int showSchema(Args args) {
  const ParsedArgs a(args, {}, 2);
  const auto db = pgsource::openSource(a[0], kServerBounds);
  const mdb::TableDef table = db->table(a[1]);

  std::string out =
      mdb::words(trn_("%s (%zu row)\ncolumns:\n", "%s (%zu rows)\ncolumns:\n", table.rowCount),
                 table.name.c_str(), static_cast<std::size_t>(table.rowCount));
  // TRANSLATORS: the headings of the columns of a table's schema.
  std::vector<std::vector<std::string>> rows{
      {tr_("name"), tr_("kind"), tr_("length"), tr_("flags")}};
  for (const mdb::Column& c : table.columns)
    rows.push_back({c.name, std::string(mdb::kindName(c.kind)), std::to_string(c.length),
                    join(columnFlags(c))});
  out += alignRows(rows, "  ");

  if (table.indexes.empty()) {
    writeOut(out + tr_("indexes: none\n"));
    return 0;
  }
  out += tr_("indexes:\n");
  // TRANSLATORS: the headings of the columns of a table's indexes.
  rows = {{tr_("name"), tr_("columns"), tr_("flags")}};
  for (const mdb::Index& index : table.indexes) {
    std::vector<std::string> columns;
    // An index names its columns by position in table.columns. A position past the end is shown as
    // "?" instead of being read, so the rest of the schema still prints.
    for (const mdb::IndexColumn& ic : index.columns) {
      const std::string name =
          ic.column < table.columns.size() ? table.columns[ic.column].name : "?";
      columns.push_back(name + (ic.ascending ? "" : " desc"));
    }
    rows.push_back({index.name, join(columns), join(indexFlags(index))});
  }
  out += alignRows(rows, "  ");
  writeOut(out);
  return 0;
}

// Checks run from cheap to costly: the options first, then the source and the table, and only then
// is an output made. Keep that order, so that a usage error is reported before the source is
// opened.
int exportTable(Args args) {
  const ParsedArgs a(args,
                     {{"--bom", KnownOption::kFlag},
                      {"--format", KnownOption::kOneValue},
                      {"--output", KnownOption::kOneValue}},
                     2);
  // ParsedArgs collects the values of a repeated option instead of refusing it, so a second
  // --format or --output has to be caught here. Below, element 0 is then the sole value.
  for (const char* option : {"--format", "--output"})
    if (a.values(option).size() > 1)
      throw UsageError(mdb::words(tr_("only one %s is allowed"), option));
  const std::string name = a.has("--format") ? a.values("--format")[0] : "csv";
  const auto format = outputFormatNamed(name);
  if (!format)
    throw UsageError(mdb::words(tr_("unknown format '%s'; examdb writes %s"), name.c_str(),
                                tr_(kOutputFormatNames)));
  const bool xlsx = format == OutputFormat::Xlsx;
  if (xlsx && !a.has("--output") && ::isatty(STDOUT_FILENO))
    throw UsageError(
        tr_("a workbook is not shown on a terminal: give --output FILE, or send it into a file "
            "with > FILE"));
  if (xlsx && a.has("--bom")) throw UsageError(tr_("--bom is for CSV; a workbook needs none"));
  const auto db = pgsource::openSource(a[0], kServerBounds);
  // The table is found before anything is made: a misspelt name leaves the files as they were.
  db->table(a[1]);
  // There are three cases: --output gives a named file, a workbook without it goes through an
  // OutputFile made for standard output, and CSV without it leaves this empty, so writeTable gets
  // a null pointer.
  std::optional<OutputFile> output;
  if (a.has("--output"))
    output.emplace(a.values("--output")[0], a[0]);
  else if (xlsx)
    output.emplace(OutputFile::forStandardOutput());
  const std::size_t rows =
      writeTable(*db, a[1], *format, output ? &*output : nullptr, a.has("--bom"));
  // The commit comes after writeTable has returned, so an exception while writing skips it. The
  // row count is printed only with --output, because otherwise standard output carries the
  // exported data itself.
  if (output) {
    output->commit();
    if (a.has("--output"))
      std::printf(trn_("%zu row exported to %s\n", "%zu rows exported to %s\n", rows), rows,
                  output->path().c_str());
  }
  return 0;
}

// Prints one line per entry, with machine, user and state separated by tabs. This takes a bank
// file directly through mdb::Database and does not go through openSource as the other commands
// here do.
int listUsers(Args args) {
  const ParsedArgs a(args, {}, 1);
  const mdb::JetUsers users = mdb::Database::jetUsers(a[0]);
  std::string out;
  bool named = false;
  for (const mdb::JetUser& u : users.entries) {
    // TRANSLATORS: whether the program holding the bank still runs (live) or has gone (stale).
    out += u.machine + '\t' + u.user + '\t' + (u.live ? tr_("live") : tr_("stale")) + '\n';
    named = named || u.live;
  }
  // The entries that were read are written before any damage is thrown as an error, so the user
  // sees them even when the command fails.
  writeOut(out);
  if (!users.damage.empty()) throw std::runtime_error(users.damage);
  // Reached when the bank is held but no entry is live, for example when the list is empty or all
  // stale. The note goes to standard error, which keeps the tab-separated list on standard output
  // unmixed.
  if (users.held && !named)
    std::fprintf(stderr, tr_("examdb: '%s' is held by a program it does not name.\n"),
                 users.lockFile.c_str());
  return 0;
}

}  // namespace examdb
