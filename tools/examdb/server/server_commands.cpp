/*
 * Runs the table list, schema, export and import commands against a PostgreSQL server, and passes
 * them to the bank file versions when the first positional does not name a server. The entry
 * points at the end make that choice. Tables are looked up through findTable, whose definition
 * then drives the rest: column positions in it index the export's result columns and the import's
 * fields. Export streams rows out one at a time; import sends them by COPY inside one transaction,
 * so a failure at any row leaves the database as it was.
 */
#include "tools/examdb/server/server_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdb/schema.h"
#include "tools/examdb/import_rows.h"
#include "tools/examdb/io/csv/csv.h"
#include "tools/examdb/io/csv/text_input.h"
#include "tools/examdb/io/output_file.h"
#include "tools/examdb/io/rows.h"
#include "tools/examdb/options.h"
#include "tools/examdb/progress.h"
#include "tools/examdb/server/server_convert.h"
#include "tools/examdb/server/server_link.h"
#include "tools/examdb/text_out.h"

namespace examdb {
namespace {

// The table named `name` in the schema: spelt so, else the one whose name differs only in
// case, as a bank's names are matched. Empty when there is none.
std::optional<ServerTableDef> findTable(Server& server, const std::string& name) {
  // The text added here continues the WHERE clause that kTables ends in. Sorting on equality in
  // descending order puts an exact match first, and the oid settles ties: with Exam and exam both
  // present, "exam" finds exam, while "EXAM" finds whichever has the lower oid.
  Result t = server.query(std::string(kTables) +
                              " AND lower(c.relname) = lower($1) ORDER BY c.relname = $1 DESC, "
                              "c.oid LIMIT 1",
                          {name});
  if (PQntuples(t.get()) == 0) return std::nullopt;
  return describeTable(server, PQgetvalue(t.get(), 0, 0), PQgetvalue(t.get(), 0, 1));
}

ServerTableDef tableOrFail(Server& server, const std::string& name) {
  std::optional<ServerTableDef> def = findTable(server, name);
  if (!def) throw std::runtime_error("The database server has no table '" + name + "'.");
  return std::move(*def);
}

// "ORDER BY" the primary key's columns, or nothing for a table without one.
std::string keyOrder(Server& server, const ServerTableDef& def) {
  // A key on a and b descending yields " ORDER BY a, b DESC" with the names quoted. The leading
  // space lets the caller append the result directly to a statement, and an empty result leaves
  // that statement valid.
  std::string order;
  for (const mdb::NewIndex& ix : def.indexes) {
    if (!ix.primaryKey) continue;
    for (const auto& [column, ascending] : ix.columns)
      order += (order.empty() ? " ORDER BY " : ", ") + server.quote(def.columns[column].bank.name) +
               (ascending ? "" : " DESC");
  }
  return order;
}

// The bytes a column of this kind takes in a bank, as examdb schema shows a file's.
std::size_t lengthOf(const mdb::NewColumn& c) {
  switch (c.kind) {
    case mdb::Kind::Boolean:
    case mdb::Kind::Byte:
      return 1;
    case mdb::Kind::Integer:
      return 2;
    case mdb::Kind::Long:
    case mdb::Kind::Single:
      return 4;
    case mdb::Kind::Double:
    case mdb::Kind::DateTime:
    case mdb::Kind::Currency:
    case mdb::Kind::BigInt:
      return 8;
    case mdb::Kind::ReplicationId:
      return 16;
    case mdb::Kind::Numeric:
      return 17;
    case mdb::Kind::Text:
      return c.length;
    // Memo, Ole and Binary columns end up here and show 0, as does any other kind not listed
    // above.
    default:
      return 0;
  }
}

int serverTables(const std::string& conninfo) {
  Server server(conninfo);
  // Ordering by oid keeps the listing stable between calls. Column 1 of kTables is the table's
  // name.
  Result t = server.query(std::string(kTables) + " ORDER BY c.oid");
  std::string out;
  for (int i = 0; i < PQntuples(t.get()); ++i) out += std::string(PQgetvalue(t.get(), i, 1)) + '\n';
  writeOut(out);
  return 0;
}

int serverSchema(const std::string& conninfo, const std::string& name) {
  Server server(conninfo);
  const ServerTableDef def = tableOrFail(server, name);
  // An exact count, which makes the server go through the table. It uses def.name, the server's
  // own spelling, since the name typed may differ in case and quoted names are case-sensitive.
  Result count = server.query("SELECT count(*) FROM " + server.quote(def.name));
  const std::string rowCount = PQgetvalue(count.get(), 0, 0);
  std::string out =
      def.name + " (" + rowCount + (rowCount == "1" ? " row" : " rows") + ")\ncolumns:\n";
  std::vector<std::vector<std::string>> rows{{"name", "kind", "length", "flags"}};
  for (const ServerColumn& c : def.columns) {
    std::vector<std::string> flags;
    if (c.bank.kind == mdb::Kind::Numeric)
      flags.push_back("precision " + std::to_string(c.bank.precision) + ", scale " +
                      std::to_string(c.bank.scale));
    const bool variable = c.bank.kind == mdb::Kind::Text || c.bank.kind == mdb::Kind::Memo ||
                          c.bank.kind == mdb::Kind::Ole || c.bank.kind == mdb::Kind::Binary;
    if (!variable) flags.push_back("fixed");
    if (c.identity) flags.push_back("auto-number");
    // An identity column is implicitly not null in PostgreSQL, so the flag would add nothing
    // beside auto-number.
    if (c.notNull && !c.identity) flags.push_back("not null");
    rows.push_back({c.bank.name, std::string(mdb::kindName(c.bank.kind)),
                    std::to_string(lengthOf(c.bank)), join(flags)});
  }
  out += alignRows(rows, "  ");
  if (def.indexes.empty()) {
    writeOut(out + "indexes: none\n");
    return 0;
  }
  out += "indexes:\n";
  rows = {{"name", "columns", "flags"}};
  for (const mdb::NewIndex& ix : def.indexes) {
    std::vector<std::string> columns, flags;
    // The column numbers are positions in def.columns and are used unchecked, so they must lie
    // within it.
    for (const auto& [column, ascending] : ix.columns)
      columns.push_back(def.columns[column].bank.name + (ascending ? "" : " desc"));
    if (ix.primaryKey) flags.push_back("primary key");
    if (ix.unique) flags.push_back("unique");
    rows.push_back({ix.name, join(columns), join(flags)});
  }
  writeOut(out + alignRows(rows, "  "));
  return 0;
}

// For a bank file exportTable parses the same arguments again with its own list, so an option
// added here must be added there too.
constexpr std::initializer_list<KnownOption> kExportOptions = {
    {"--bom", KnownOption::kFlag},
    {"--format", KnownOption::kOneValue},
    {"--output", KnownOption::kOneValue}};
constexpr std::initializer_list<KnownOption> kImportOptions = {
    {"--encoding", KnownOption::kOneValue},
    {"--sheet", KnownOption::kOneValue},
    {"--update", KnownOption::kFlag},
    {"--create-table", KnownOption::kFlag}};

// Writes the header, then streams the rows in primary key order where there is a key. The output
// file is made after the table has been found, so a misspelt name does not touch it.
int serverExport(const ParsedArgs& a) {
  for (const char* option : {"--format", "--output"})
    if (a.values(option).size() > 1)
      throw UsageError(std::string("only one ") + option + " is allowed");
  if (a.has("--format") && a.values("--format")[0] != "csv")
    throw UsageError("a table on a database server is exported as csv only");
  Server server(a[0]);
  server.run(kSession);
  const ServerTableDef def = tableOrFail(server, a[1]);

  // Made beside its name and renamed over it once complete, as a bank's export is.
  std::optional<OutputFile> file;
  if (a.has("--output")) file.emplace(a.values("--output")[0], "");
  CsvWriter csv(file ? file->stream() : stdout);
  // The byte order mark has to enter the buffer before the first header field, or it would not be
  // at the start of the output.
  if (a.has("--bom")) csv.fieldBuffer() += "\xEF\xBB\xBF";
  std::string select;
  // The header and the SELECT list are built in one loop, so result column c is def.columns[c] in
  // the row loop below.
  for (const ServerColumn& c : def.columns) {
    csv.text(c.bank.name);
    select += (select.empty() ? "" : ", ") + server.quote(c.bank.name);
  }
  csv.endRow();
  // Row by row: a table of any size goes out without being held whole.
  if (!PQsendQuery(server.get(),
                   ("SELECT " + select + " FROM " + server.quote(def.name) + keyOrder(server, def))
                       .c_str()) ||
      !PQsetSingleRowMode(server.get()))
    throw std::runtime_error("The database server could not be read: " +
                             std::string(PQerrorMessage(server.get())));
  std::size_t count = 0;
  std::string failure;
  // In single-row mode each row arrives as its own PGRES_SINGLE_TUPLE result, and an empty
  // PGRES_TUPLES_OK follows the last. libpq needs the results read until null, so a failure is
  // remembered and the loop goes on instead of throwing at once.
  while (PGresult* raw = PQgetResult(server.get())) {
    Result r(raw);
    const ExecStatusType s = PQresultStatus(r.get());
    if (s == PGRES_TUPLES_OK) continue;  // the end
    if (s != PGRES_SINGLE_TUPLE) {
      const char* m = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
      failure = m ? m : PQerrorMessage(server.get());
      continue;
    }
    for (std::size_t c = 0; c < def.columns.size(); ++c) {
      const int col = static_cast<int>(c);
      const mdb::Kind kind = def.columns[c].bank.kind;
      // Null is tested first because PQgetvalue returns an empty string for it, which would make
      // it look the same as an empty text.
      if (PQgetisnull(r.get(), 0, col)) {
        csv.null();
      } else if (kind == mdb::Kind::Text || kind == mdb::Kind::Memo) {
        csv.text(std::string_view(PQgetvalue(r.get(), 0, col),
                                  static_cast<std::size_t>(PQgetlength(r.get(), 0, col))));
      } else {
        // Other kinds are turned from the server's text into a bank value and formatted from that,
        // instead of copying the server's spelling into the CSV.
        csv.beginField();
        valueFor(kind, PQgetvalue(r.get(), 0, col)).appendText(csv.fieldBuffer(), kind);
      }
    }
    csv.endRow();
    ++count;
  }
  if (!failure.empty())
    throw std::runtime_error("The database server could not be read: " + failure);
  // The writer is finished before the commit. A failed read has thrown by now, so an incomplete
  // file is not committed, though rows sent to standard output may already be out.
  csv.finish();
  if (file) {
    file->commit();
    std::printf("%zu %s exported to %s\n", count, count == 1 ? "row" : "rows",
                file->path().c_str());
  }
  return 0;
}

// Changes ASCII letters only, whatever the locale, and leaves the bytes of UTF-8 characters as
// they are.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A yes/no field as the server reads it, from the spellings a bank's import takes.
std::string booleanText(const std::string& text) {
  // Case does not matter: "Yes" and "-1" become "t", and "NO" becomes "f".
  const std::string t = lower(text);
  if (t == "1" || t == "true" || t == "yes" || t == "-1") return "t";
  if (t == "0" || t == "false" || t == "no") return "f";
  return text;  // the server names what it refuses
}

// Maps each input field to a table column, then sends the rows as COPY text and commits once the
// server has accepted them all. An exception before COMMIT leaves the transaction open, and
// PostgreSQL drops it when the connection ends.
int serverImport(const ParsedArgs& a) {
  if (a.has("--update"))
    throw UsageError("--update is for a bank file; a table on a database server is appended to");
  // The input is opened and its header read before the server is contacted, so an error in either
  // comes up without a connection.
  const std::unique_ptr<RowSource> rows = openImportRows(a, a[2]);
  const Fields header = rows->header();

  Server server(a[0], "The database server refused the import, and nothing was imported: ");
  // One transaction: the table when it is missing, and every row, or nothing.
  server.run("BEGIN");
  std::optional<ServerTableDef> found = findTable(server, a[1]);
  if (!found) {
    // The question table a new bank gets (ID an auto-number, the key; six texts).
    std::string sql = "CREATE TABLE " + server.quote(a[1]) +
                      " (\"ID\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    for (const char* c : {"question", "a", "b", "c", "d", "answer"})
      sql += std::string(", ") + c + " varchar(255)";
    server.run(sql + ")");
    // The new table is read back, so the code below works from a server-made definition in both
    // cases.
    found = findTable(server, a[1]);
  }
  const ServerTableDef& def = *found;
  // Two passes, so an exact name wins over one differing in case wherever it stands: with columns
  // A and a, the header "a" picks the second. Returns -1 when neither pass matches.
  auto columnAt = [&](const std::string& name) -> int {
    for (std::size_t i = 0; i < def.columns.size(); ++i)
      if (def.columns[i].bank.name == name) return static_cast<int>(i);
    for (std::size_t i = 0; i < def.columns.size(); ++i)
      if (lower(def.columns[i].bank.name) == lower(name)) return static_cast<int>(i);
    return -1;
  };
  rows->checkHeader(header, def.name, [&](const std::string& n) { return columnAt(n) >= 0; });
  std::vector<std::size_t> target;
  std::string columns;
  for (const auto& h : header) {
    const std::string name = h.value_or("");
    const int at = columnAt(name);
    if (at < 0)
      throw std::runtime_error(rows->headerWhere() + ": table '" + def.name + "' has no column '" +
                               name + "'.");
    const auto found = static_cast<std::size_t>(at);
    if (def.columns[found].identity)
      throw std::runtime_error(rows->headerWhere() + ": column '" + def.columns[found].bank.name +
                               "' is an auto-number; the database gives its values.");
    // Positions are compared, not names, so the headers "Answer" and "answer" are caught when both
    // resolve to the same column.
    for (auto t : target)
      if (t == found)
        throw std::runtime_error(rows->headerWhere() + ": column '" + name + "' is named twice.");
    // target and the COPY column list grow together: input field i goes to def.columns[target[i]]
    // and is the i-th column named in the statement.
    target.push_back(found);
    columns += (columns.empty() ? "" : ", ") + server.quote(def.columns[found].bank.name);
  }
  // One entry per header field, in header order, true where the target column holds something
  // other than text.
  std::vector<bool> valueColumns;
  for (const std::size_t t : target)
    valueColumns.push_back(def.columns[t].bank.kind != mdb::Kind::Text &&
                           def.columns[t].bank.kind != mdb::Kind::Memo);
  rows->wantValues(std::move(valueColumns));

  // The rows by COPY, as data: nothing of them is part of a statement.
  server.copyStart("COPY " + server.quote(def.name) + " (" + columns + ") FROM STDIN");
  std::vector<std::string> wheres;  // where each row sent starts, for the server's refusal
  std::string data;
  Fields row;
  Progress progress("importing", rows->total());
  // target is indexed by field below, so a row must not have more fields than the header, whose
  // width is passed here.
  while (nextImportRow(*rows, row, header.size())) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) data += '\t';
      const mdb::Kind kind = def.columns[target[i]].bank.kind;
      // A sheet's number, date or yes/no cell by its value, in the form the file's
      // export writes (which the server reads); else the field's text.
      std::string text;
      std::optional<mdb::Value> value;
      if (const mdb::Value* typed = rows->typed(i); typed && !typed->isNull())
        value = typed->to(kind);
      if (value)
        value->appendText(text, kind);
      else if (row[i])
        text = *row[i];
      // \N is COPY's null. It is sent when the field is absent and no typed value supplied text; a
      // field that is present but empty goes as an empty string.
      if (!row[i] && text.empty())
        data += "\\N";
      else
        appendCopyText(data, kind == mdb::Kind::Boolean ? booleanText(text) : text);
    }
    data += '\n';
    // One entry for each line of COPY data, so line n of the COPY is wheres[n - 1]. The error
    // report below relies on this.
    wheres.push_back(rows->where());
    // Checked after a row is complete, so each chunk holds whole rows and may run somewhat past
    // 65536 bytes. The remainder is sent after the loop.
    if (data.size() >= 1 << 16) {
      server.copyData(data);
      data.clear();
    }
    progress.show(rows->done(), wheres.size());
  }
  progress.done();
  if (!data.empty()) server.copyData(data);
  if (PQputCopyEnd(server.get(), nullptr) != 1)
    throw std::runtime_error("The database server refused the import, and nothing was imported: " +
                             std::string(PQerrorMessage(server.get())));
  // Ending the copy only hands the data over; whether the server accepted it, constraints
  // included, is told by this result.
  Result end(PQgetResult(server.get()));
  std::string why;
  if (!end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
    const char* m = end ? PQresultErrorField(end.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    why = m ? m : PQerrorMessage(server.get());
    // "COPY 123, line 7, column a: ..." names the row sent; say where it is in the input.
    const char* context = end ? PQresultErrorField(end.get(), PG_DIAG_CONTEXT) : nullptr;
    const char* line = context ? std::strstr(context, ", line ") : nullptr;
    const std::size_t n = line ? std::strtoul(line + 7, nullptr, 10) : 0;
    if (n >= 1 && n <= wheres.size()) why = wheres[n - 1] + ": " + why;
  }
  while (PGresult* more = PQgetResult(server.get())) PQclear(more);
  // The remaining results have been read by now, which libpq requires before another command such
  // as COMMIT can be sent. Throwing here skips the COMMIT.
  if (!why.empty())
    throw std::runtime_error("The database server refused the import, and nothing was imported: " +
                             why);
  server.run("COMMIT");
  std::printf("%s imported into %s\n", counted(wheres.size(), "row", "rows").c_str(),
              def.name.c_str());
  return 0;
}

}  // namespace

// The count is tested first, so args[0] is not read from an empty list. Any other count goes to
// listTables, whose parsing reports the usage error.
int listTablesOrServer(Args args) {
  if (args.size() != 1 || !namesServer(args[0])) return listTables(args);
  return serverTables(args[0]);
}

int showSchemaOrServer(Args args) {
  if (args.size() != 2 || !namesServer(args[0])) return showSchema(args);
  return serverSchema(args[0], args[1]);
}

// The options may come before FILE: it is told once the arguments are parsed.
int exportTableOrServer(Args args) {
  const ParsedArgs a(args, kExportOptions, 2);
  return namesServer(a[0]) ? serverExport(a) : exportTable(args);
}

// Parsing guarantees three positionals, so a[0] here and a[2] in serverImport exist. The file
// branch is given the raw arguments instead of the parsed ones.
int importOrServer(Args args) {
  const ParsedArgs a(args, kImportOptions, 3);
  return namesServer(a[0]) ? serverImport(a) : importCsv(args);
}

}  // namespace examdb
