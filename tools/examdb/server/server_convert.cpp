/*
 * Converts in the direction set by which of two arguments names a server. Going up, upsize makes
 * each table, streams its rows through CopySink as COPY text, then sets the counters, indexes and
 * comments, all between one BEGIN and COMMIT. Going down, downsize gathers every table's
 * definition first, because the bank is created from the whole list, and then fills the tables one
 * after another. ServerNames shortens names on the way up and leaves the full ones in comments,
 * from which downsize restores them. Both directions print their row counts only once the whole
 * conversion has succeeded.
 */
#include "tools/examdb/server/server_convert.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/rows.h"
#include "mdb/words.h"
#include "pgsource/settings.h"
#include "tools/examdb/options.h"
#include "tools/examdb/server/server_link.h"
#include "tools/examdb/text_out.h"

namespace examdb {
namespace {

// The server's type for a column of the bank.
std::string typeOf(const mdb::Column& c) {
  switch (c.kind) {
    case mdb::Kind::Boolean:
      return "boolean";
    // PostgreSQL has no one-byte integer, so a Byte (0 to 255) takes the two-byte type as well.
    case mdb::Kind::Byte:
    case mdb::Kind::Integer:
      return "smallint";
    case mdb::Kind::Long:
      return "integer";
    case mdb::Kind::BigInt:
      return "bigint";
    case mdb::Kind::Currency:
      return "numeric(19,4)";
    case mdb::Kind::Single:
      return "real";
    case mdb::Kind::Double:
      return "double precision";
    case mdb::Kind::DateTime:
    case mdb::Kind::ExtendedDateTime:
      return "timestamp";
    case mdb::Kind::Binary:
    case mdb::Kind::Ole:
      return "bytea";
    case mdb::Kind::Text:
      // A length of 0 becomes varchar(255), because the server refuses varchar(0); a length of 50
      // gives varchar(50).
      return "varchar(" + std::to_string(c.length ? c.length : 255) + ")";
    case mdb::Kind::ReplicationId:
      return "uuid";
    case mdb::Kind::Numeric:
      // A precision of 0 becomes 18, so with a scale of 2 the type reads numeric(18,2).
      return "numeric(" + std::to_string(c.precision ? c.precision : 18) + "," +
             std::to_string(c.scale) + ")";
    case mdb::Kind::Memo:
    case mdb::Kind::Complex:
      return "text";
  }
  return "text";
}

// Builds COPY's text lines from the calls readTable makes. Every column of a row needs one call,
// in order from 0, because a column's place is told only by the tabs before it. The caller must
// flush after the last row, since endRow sends only full buffers.
class CopySink : public mdb::TableSink {
 public:
  explicit CopySink(Server& server) : server_(server) {}
  // The definition is kept because value() looks up a column's kind in it.
  void start(const mdb::TableDef& table) override { table_ = table; }
  // Null's \N is added unescaped; through appendCopyText its backslash would be doubled and the
  // server would read it as text.
  void null(std::size_t column) override { sep(column), line_ += "\\N"; }
  void text(std::size_t column, std::string_view utf8) override {
    sep(column);
    appendCopyText(line_, utf8);
  }
  void value(std::size_t column, const mdb::Value& v) override {
    sep(column);
    if (const bool* b = v.as<bool>()) {
      line_ += *b ? "t" : "f";
    } else if (v.as<mdb::Bytes>()) {
      // The line gets two backslashes and an x; COPY turns the pair into one, leaving the \x that
      // begins bytea's hex form. toText must therefore give bare hex digits.
      line_ += "\\\\x" + v.toText();
    } else {
      std::string text;
      v.appendText(text, table_.columns[column].kind);  // a Single as its own digits
      appendCopyText(line_, text);
    }
  }
  void endRow() override {
    line_ += '\n';
    ++rows_;
    // Rows are gathered up to 64 KiB (65536 bytes) so that the server is not sent one small
    // message per row. The test comes after a whole line, so a long row may pass that size.
    if (line_.size() >= 1 << 16) flush();
  }
  void flush() {
    if (!line_.empty()) server_.copyData(line_);
    line_.clear();
  }
  std::size_t rows() const { return rows_; }

 private:
  void sep(std::size_t column) {
    if (column) line_ += '\t';
  }
  Server& server_;
  mdb::TableDef table_;
  std::string line_;
  std::size_t rows_ = 0;
};

// A string as a literal of the server's in any of its settings: E'...' with its quotes
// and backslashes doubled (COMMENT takes no parameters).
std::string literal(const std::string& text) {
  std::string out = "E'";
  for (const char ch : text) {
    // The extra character goes in ahead of the one it doubles: a'b\c becomes E'a''b\\c'.
    if (ch == '\'' || ch == '\\') out += ch;
    out += ch;
  }
  return out + "'";
}

// The names a bank's objects get on the server, which keeps 63 bytes of a name (21 Chinese
// characters) where Access keeps 64 characters. A longer name is cut at a character's
// boundary and ends in '~' and 8 hex digits of the full name's hash, so that two names
// sharing a prefix stay apart; the full name goes in the object's comment as "Access
// name: <name>", where the conversion back finds it.
class ServerNames {
 public:
  // The name for `full` among those `scope` already holds.
  std::string name(const std::string& full, std::set<std::string>& scope) {
    // Length is counted in bytes, and insert runs only if the name fits, so a name that is too
    // long never takes a place in the scope under its full form.
    if (full.size() <= pgsource::kNameBytes && scope.insert(full).second) return full;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which would
    // change the hash from one platform to another.
    for (const char ch : full) hash = (hash ^ static_cast<std::uint8_t>(ch)) * 16777619u;
    // The tail takes 9 bytes, leaving 54 of the 63. If byte 54 continues a character (10xxxxxx),
    // the cut moves back to that character's first byte. A name of 30 Chinese characters (90
    // bytes) keeps 18 of them, exactly 54 bytes.
    std::size_t cut = pgsource::kNameBytes - 9;
    while (cut > 0 && (static_cast<std::uint8_t>(full[cut]) & 0xC0) == 0x80) --cut;
    // The first try uses the hash itself; each name already taken adds 1 to it, wrapping at 32
    // bits, until one is free.
    for (std::uint32_t salt = 0;; ++salt) {
      char tail[16];
      std::snprintf(tail, sizeof tail, "~%08x", hash + salt);
      std::string shortened = full.substr(0, cut) + tail;
      if (scope.insert(shortened).second) return shortened;
    }
  }

  std::set<std::string> relations;  // tables and indexes share the schema's names
};

// Gives an empty string when the name was kept, which callers take as no comment to make. `what`
// goes into the statement as it is, so any name in it must already be quoted.
std::string commentOn(const std::string& what, const std::string& full, const std::string& made) {
  if (full == made) return {};
  return "COMMENT ON " + what + " IS " + literal(pgsource::kAccessName + full);
}

void upsize(const std::string& source, const std::string& target) {
  const auto bank = mdb::Database::open(source);
  Server server(target);
  // PostgreSQL's CREATE TABLE is transactional too, so an exception before COMMIT leaves neither
  // tables nor rows once the session ends.
  server.run("BEGIN");
  ServerNames names;
  std::vector<std::string> done;  // said once the conversion is committed
  for (const std::string& name : bank->tableNames()) {
    const mdb::TableDef def = bank->table(name);
    const std::string tableName = names.name(def.name, names.relations);
    const std::string table = server.quote(tableName);
    // Columns need to differ only within their table, so each table starts a fresh scope, while
    // names.relations lasts for the whole conversion.
    std::set<std::string> columnScope;
    std::vector<std::string> columnNames;
    // Held back until the table, its columns and its indexes exist, since COMMENT needs its object
    // to be there.
    std::vector<std::string> comments;
    if (auto c = commentOn("TABLE " + table, def.name, tableName); !c.empty())
      comments.push_back(c);
    for (const mdb::Column& c : def.columns) {
      // columnNames runs parallel to def.columns, so an index's column number finds the server's
      // name in it.
      columnNames.push_back(names.name(c.name, columnScope));
      if (auto cm = commentOn("COLUMN " + table + "." + server.quote(columnNames.back()), c.name,
                              columnNames.back());
          !cm.empty())
        comments.push_back(cm);
    }
    std::string sql = "CREATE TABLE " + table + " (";
    std::string columns;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      const mdb::Column& c = def.columns[i];
      // An identity column is NOT NULL by itself, so only the other columns need the words added.
      sql += (i ? ", " : "") + server.quote(columnNames[i]) + " " + typeOf(c);
      // An auto-number keeps its values; new rows take the next.
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        sql += " GENERATED BY DEFAULT AS IDENTITY";
      else if (!c.nullable)
        sql += " NOT NULL";
      if (i) columns += ", ";
      columns += server.quote(columnNames[i]);
    }
    // The key is declared with the table and so checks the rows as they arrive. PRIMARY KEY
    // accepts no sort direction, so none is written.
    for (const mdb::Index& ix : def.indexes) {
      if (!ix.primaryKey) continue;
      sql += ", PRIMARY KEY (";
      for (std::size_t k = 0; k < ix.columns.size(); ++k)
        sql += (k ? ", " : "") + server.quote(columnNames[ix.columns[k].column]);
      sql += ")";
      break;
    }
    server.run(sql + ")");

    // The columns are listed in the bank's order, the same order in which CopySink writes its
    // fields.
    server.copyStart("COPY " + table + " (" + columns + ") FROM STDIN");
    CopySink sink(server);
    bank->readTable(name, sink);
    // Sends what stayed below 64 KiB; it has to come before copyEnd, or those last rows would be
    // lost.
    sink.flush();
    // A row the server cannot take is often reported only here, because rows are sent without
    // waiting for an answer. A missing result counts as a refusal too, and the connection's own
    // words then stand in for the message.
    if (Result end = server.copyEnd(); !end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
      const char* m = end ? PQresultErrorField(end.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
      throw std::runtime_error(mdb::words(tr_("The database server refused the rows: %s"),
                                          m ? m : server.words().c_str()));
    }

    // Must follow the COPY, as it reads the highest number stored. The `false` makes the given
    // value the next one handed out: a maximum of 41 gives 42, and an empty table gives 1. The
    // function parses its first argument as an identifier, hence the quoted table name, but takes
    // the column name literally.
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      const mdb::Column& c = def.columns[i];
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        server.run("SELECT setval(pg_get_serial_sequence($1, $2), coalesce(max(" +
                       server.quote(columnNames[i]) + "), 0) + 1, false) FROM " + table,
                   {table, columnNames[i]});
    }
    for (const mdb::Index& ix : def.indexes) {
      // The primary key was made with the table, and indexes marked as foreign keys are not
      // carried over.
      if (ix.primaryKey || ix.foreignKey || ix.columns.empty()) continue;
      std::string on;
      for (std::size_t k = 0; k < ix.columns.size(); ++k)
        on += (k ? ", " : "") + server.quote(columnNames[ix.columns[k].column]) +
              (ix.columns[k].ascending ? "" : " DESC");
      // Named "<table>_<index>": an index's name is the schema's on the server.
      const std::string full = def.name + "_" + ix.name;
      // Drawn from the same scope as the tables, because PostgreSQL keeps both in one namespace.
      // Index ByDate of table Exam becomes Exam_ByDate.
      const std::string made = names.name(full, names.relations);
      server.run(std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                 server.quote(made) + " ON " + table + " (" + on + ")");
      // commentOn would record the joined name; the comment is to hold the index's own name in the
      // bank, without the table's.
      if (full != made)
        comments.push_back("COMMENT ON INDEX " + server.quote(made) + " IS " +
                           literal(pgsource::kAccessName + ix.name));
    }
    for (const std::string& c : comments) server.run(c);
    done.push_back(mdb::words(trn_("%s: %zu row", "%s: %zu rows", sink.rows()), def.name.c_str(),
                              sink.rows()));
  }
  server.run("COMMIT");
  for (const std::string& line : done) std::printf("%s\n", line.c_str());
}

}  // namespace

namespace {

// A table's definition with the query that reads its rows; the query's columns must come in the
// order of table.columns, as values are matched by position.
struct TableToMake {
  mdb::NewTable table;
  std::string select;
};

void downsize(const std::string& source, const std::string& target) {
  Server server(source);
  Result tables = server.query(pgsource::kTableNames);
  std::vector<TableToMake> made;
  for (int t = 0; t < PQntuples(tables.get()); ++t) {
    ServerTable def;
    if (!server.find(PQgetvalue(tables.get(), t, 0), def)) continue;  // dropped meanwhile
    TableToMake st;
    // The Access names that were longer than the server keeps, from their comments.
    st.table.name = def.accessName.empty() ? def.name : def.accessName;
    // Only the bank's copy gets the Access name; def keeps the server's, which the ORDER BY below
    // needs.
    for (const ServerColumn& c : def.columns) {
      st.table.columns.push_back(c.bank);
      if (!c.accessName.empty()) st.table.columns.back().name = c.accessName;
    }
    // The primary key first, its rows read in its order.
    std::string order;
    for (const bool primary : {true, false}) {
      for (const mdb::NewIndex& from : def.indexes) {
        if (from.primaryKey != primary) continue;
        if (primary)
          for (const auto& [column, ascending] : from.columns)
            order +=
                (order.empty() ? " ORDER BY " : ", ") + server.quote(def.columns[column].bank.name);
        // Access allows at most 10 columns in an index, so a wider one is left out. A primary key
        // that wide still sets the order of the rows, since that was built just above.
        if (from.columns.empty() || from.columns.size() > 10) continue;
        st.table.indexes.push_back(from);
      }
    }
    st.select = "SELECT * FROM " + def.qualified + order;
    made.push_back(std::move(st));
  }
  std::vector<mdb::NewTable> defs;
  for (const TableToMake& st : made) defs.push_back(st.table);
  std::vector<std::string> done;  // said once the bank is made
  mdb::Database::create(target, defs, [&](mdb::DatabaseWrite& write) {
    for (const TableToMake& st : made) {
      mdb::TableWrite& into = write.table(st.table.name);
      // The result holds all of the table's rows in memory at once.
      Result rows = server.query(st.select);
      for (int r = 0; r < PQntuples(rows.get()); ++r) {
        std::vector<mdb::Assignment> row;
        for (std::size_t c = 0; c < st.table.columns.size(); ++c) {
          const int col = static_cast<int>(c);
          // A null is left unassigned; PQgetvalue would return an empty string for it, the same as
          // for empty text.
          if (PQgetisnull(rows.get(), r, col)) continue;
          row.push_back(
              {c, pgsource::valueFor(st.table.columns[c].kind, PQgetvalue(rows.get(), r, col),
                                     st.table.columns[c].name)});
        }
        // The numbers from the server are stored as given, so that other tables' references to
        // them still match.
        into.append(row, mdb::GivenAutoNumbers::Kept);
      }
      const auto n = static_cast<std::size_t>(PQntuples(rows.get()));
      done.push_back(mdb::words(trn_("%s: %zu row", "%s: %zu rows", n), st.table.name.c_str(), n));
    }
  });
  for (const std::string& line : done) std::printf("%s\n", line.c_str());
}

}  // namespace

bool namesServer(std::string_view target) {
  // The qualifier matters: without it the function would call itself without end.
  return pgsource::namesServer(target);
}

int convertBankOrServer(Args args) {
  // The count is tested first, so args[0] and args[1] are read only when both exist; otherwise
  // convertBank gets the arguments untouched.
  if (args.size() != 2 || (!namesServer(args[0]) && !namesServer(args[1])))
    return convertBank(args);
  const ParsedArgs parsed(args, {}, 2);
  if (namesServer(parsed[0]) && namesServer(parsed[1]))
    throw UsageError(tr_("One of SOURCE and TARGET is to be a bank's file."));
  if (namesServer(parsed[1]))
    upsize(parsed[0], parsed[1]);
  else
    downsize(parsed[0], parsed[1]);
  return 0;
}

}  // namespace examdb
