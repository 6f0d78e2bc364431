/*
 * Copies a bank's tables onto a PostgreSQL server over one libpq connection when the second
 * argument names a server, and otherwise passes the arguments to convertBank. For each table
 * upsize creates it, streams its rows through CopySink into a COPY, moves the auto-number counters
 * past the stored values and builds the remaining indexes. Server turns every refusal into an
 * exception, which leaves upsize before its COMMIT, so the server discards the work. No other
 * statement can run between copyStart and copyEnd, because the connection is then in COPY mode.
 */
#include "tools/examdb/server/upsize.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/rows.h"
#include "tools/examdb/options.h"

namespace examdb {
namespace {

// A connection that failed to open is still an object that PQfinish has to free, so the pointer
// owns it from the start.
struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Owns the one connection, and with it the open transaction: destroying the object closes the
// session, and PostgreSQL rolls back whatever was not committed.
class Server {
 public:
  explicit Server(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    // PQconnectdb reports failure through the status, not by a null pointer, and the reason is
    // read from the same object. conn_ is already built here, so the throw still frees it.
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw std::runtime_error("The database server cannot be used: " + lastError());
    // The bank's text reaches CopySink as UTF-8, so the session must read it as such whatever the
    // server's default is.
    PQsetClientEncoding(conn_.get(), "UTF8");
  }
  void run(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    // PQexec gives null when it has no result at all, for instance on lack of memory; that counts
    // as a fatal error. Rows are accepted as success because setval is run through a SELECT.
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(r);
  }
  std::string literal(const std::string& text) const {
    // libpq allocates the quoted text, so it is copied and then released with PQfreemem. Null
    // means the text could not be quoted, such as when it is not valid in the client's encoding.
    char* q = PQescapeLiteral(conn_.get(), text.data(), text.size());
    if (!q) throw std::runtime_error("The name '" + text + "' cannot be used on the server.");
    std::string out(q);
    PQfreemem(q);
    return out;
  }
  std::string quote(const std::string& name) const {
    // Quoting also keeps the case: a bare Exam would be folded to exam by the server.
    char* q = PQescapeIdentifier(conn_.get(), name.data(), name.size());
    if (!q) throw std::runtime_error("The name '" + name + "' cannot be used on the server.");
    std::string out(q);
    PQfreemem(q);
    return out;
  }
  void copyStart(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    // Success here is COPY_IN, the state in which the server waits for rows, and not COMMAND_OK.
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) fail(r);
  }
  void copyData(const std::string& data) {
    // A 1 means only that the data was queued; what the server thinks of the rows is learnt in
    // copyEnd.
    if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1) fail(nullptr);
  }
  void copyEnd() {
    // The null argument ends the COPY normally; a string there would make the server abandon it.
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) fail(nullptr);
    Result r(PQgetResult(conn_.get()));
    const bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    // The message is saved before the remaining results are drained, as reading on can replace the
    // connection's error text. The draining itself is required: libpq accepts no new command until
    // PQgetResult has returned null.
    std::string why = ok ? "" : message(r);
    while (PGresult* more = PQgetResult(conn_.get())) PQclear(more);
    if (!ok) throw std::runtime_error("The database server refused the rows: " + why);
  }

 private:
  std::string lastError() const {
    // libpq ends its messages with a newline, which is trimmed so that the text fits into a
    // sentence.
    std::string s = PQerrorMessage(conn_.get());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string message(const Result& r) const {
    // The primary message is the short one, without detail or hint; without a result, or without
    // that field, the connection's last error is used.
    const char* m = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return m ? m : lastError();
  }
  [[noreturn]] void fail(const Result& r) {
    throw std::runtime_error(
        "The database server refused the conversion, and nothing was "
        "made: " +
        message(r));
  }
  std::unique_ptr<PGconn, ConnFree> conn_;
};

// The server's type for a column of the bank.
std::string typeOf(const mdb::Column& c) {
  switch (c.kind) {
    case mdb::Kind::Boolean:
      return "boolean";
    case mdb::Kind::Byte:
    case mdb::Kind::Integer:
      return "smallint";
    case mdb::Kind::Long:
      return "integer";
    case mdb::Kind::BigInt:
      return "bigint";
    case mdb::Kind::Currency:
      // Currency holds four decimals and at most 19 digits, so this type takes its whole range
      // exactly.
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
      // Zero stands for no stated length and is given 255, as varchar needs at least 1.
      return "varchar(" + std::to_string(c.length ? c.length : 255) + ")";
    case mdb::Kind::ReplicationId:
      return "uuid";
    case mdb::Kind::Numeric:
      return "numeric(" + std::to_string(c.precision ? c.precision : 18) + "," +
             std::to_string(c.scale) + ")";
    case mdb::Kind::Memo:
    case mdb::Kind::Complex:
      return "text";
  }
  return "text";
}

// COPY's text form: a tab between columns, \N for null, backslash escapes.
void appendEscaped(std::string& out, std::string_view s) {
  // A bare tab would start a new column and a bare newline a new row. Doubling the backslash also
  // keeps a text that reads \N from being taken as null: it is sent as \\N.
  for (const char ch : s) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += ch;
    }
  }
}

// Collects rows as COPY lines and passes them on in blocks. It relies on one call per column, in
// order from 0, then endRow, and on a last flush by its user.
class CopySink : public mdb::TableSink {
 public:
  explicit CopySink(Server& server) : server_(server) {}
  void start(const mdb::TableDef& table) override { table_ = table; }
  void null(std::size_t column) override { sep(column), line_ += "\\N"; }
  void text(std::size_t column, std::string_view utf8) override {
    sep(column);
    appendEscaped(line_, utf8);
  }
  void value(std::size_t column, const mdb::Value& v) override {
    sep(column);
    // Booleans and bytes are picked out first because their server forms differ from toText: t or
    // f for the one, a \x prefix for the other, its backslash doubled for COPY.
    if (const bool* b = v.as<bool>())
      line_ += *b ? "t" : "f";
    else if (v.as<mdb::Bytes>())
      line_ += "\\\\x" + v.toText();
    else
      appendEscaped(line_, v.toText());
  }
  void endRow() override {
    line_ += '\n';
    ++rows_;
    if (line_.size() >= 1 << 16) flush();
  }
  void flush() {
    // An empty table sends nothing, and flushing twice does no harm, as the line is cleared after
    // each send.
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

void upsize(const std::string& source, const std::string& target) {
  const auto bank = mdb::Database::open(source);
  Server server(target);
  server.run("BEGIN");
  for (const std::string& name : bank->tableNames()) {
    const mdb::TableDef def = bank->table(name);
    const std::string table = server.quote(def.name);
    std::string sql = "CREATE TABLE " + table + " (";
    std::string columns;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      const mdb::Column& c = def.columns[i];
      // Identity already implies NOT NULL, so the two are alternatives.
      sql += (i ? ", " : "") + server.quote(c.name) + " " + typeOf(c);
      // An auto-number keeps its values; new rows take the next.
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        sql += " GENERATED BY DEFAULT AS IDENTITY";
      else if (!c.nullable)
        sql += " NOT NULL";
      columns += (i ? ", " : "") + server.quote(c.name);
    }
    // Index columns are positions in def.columns, translated to names here; the loop stops at the
    // first primary key, as a table can have only one.
    for (const mdb::Index& ix : def.indexes) {
      if (!ix.primaryKey) continue;
      sql += ", PRIMARY KEY (";
      for (std::size_t k = 0; k < ix.columns.size(); ++k)
        sql += (k ? ", " : "") + server.quote(def.columns[ix.columns[k].column].name);
      sql += ")";
      break;
    }
    server.run(sql + ")");

    server.copyStart("COPY " + table + " (" + columns + ") FROM STDIN");
    CopySink sink(server);
    bank->readTable(name, sink);
    // The rows since the last full block are still in the sink and must go out before the COPY
    // ends.
    sink.flush();
    server.copyEnd();

    // Runs after the rows are in, since it looks for the highest number. With 7 as the maximum the
    // next new row gets 7 + 1 = 8, because `false` marks the value as not yet used; with no rows,
    // coalesce makes it 1. The table's name is quoted twice, as an identifier and then as a
    // literal, because the function parses it as an identifier.
    for (const mdb::Column& c : def.columns)
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        server.run("SELECT setval(pg_get_serial_sequence(" + server.literal(table) + ", " +
                   server.literal(c.name) + "), coalesce(max(" + server.quote(c.name) +
                   "), 0) + 1, false) FROM " + table);
    // Built after the loading, so each index is made once over all the rows; a unique one then
    // fails the conversion if duplicates are found.
    for (const mdb::Index& ix : def.indexes) {
      if (ix.primaryKey || ix.foreignKey || ix.columns.empty()) continue;
      std::string on;
      for (std::size_t k = 0; k < ix.columns.size(); ++k)
        on += (k ? ", " : "") + server.quote(def.columns[ix.columns[k].column].name) +
              (ix.columns[k].ascending ? "" : " DESC");
      // The table's name is put in front because index names are shared by the whole schema: two
      // tables may each have an index ByDate.
      server.run(std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                 server.quote(def.name + "_" + ix.name) + " ON " + table + " (" + on + ")");
    }
    std::printf("%s: %zu rows\n", def.name.c_str(), sink.rows());
  }
  server.run("COMMIT");
}

}  // namespace

bool namesServer(std::string_view target) {
  if (target.starts_with("postgresql://") || target.starts_with("postgres://")) return true;
  // A connection string begins with a keyword and '=' ("service=exam", "host=db ...").
  std::size_t i = 0;
  // Takes the leading lower-case word, then any blanks, and asks for '=' after them. "host = db"
  // passes, while "exam.mdb" stops at the dot and counts as a file.
  while (i < target.size() &&
         (std::islower(static_cast<unsigned char>(target[i])) || target[i] == '_'))
    ++i;
  while (i < target.size() && target[i] == ' ') ++i;
  return i > 0 && i < target.size() && target[i] == '=';
}

int convertBankOrServer(Args args) {
  // The count comes first, so that args[1] is read only when it exists.
  if (args.size() != 2 || !namesServer(args[1])) return convertBank(args);
  const ParsedArgs parsed(args, {}, 2);
  upsize(parsed[0], parsed[1]);
  return 0;
}

}  // namespace examdb
