#include "tools/examdb/server/server_convert.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/rows.h"
#include "tools/examdb/options.h"

namespace examdb {
namespace {

struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class Server {
 public:
  explicit Server(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw std::runtime_error("The database server cannot be used: " + lastError());
    PQsetClientEncoding(conn_.get(), "UTF8");
  }
  void run(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(r);
  }
  std::string literal(const std::string& text) const {
    char* q = PQescapeLiteral(conn_.get(), text.data(), text.size());
    if (!q) throw std::runtime_error("The name '" + text + "' cannot be used on the server.");
    std::string out(q);
    PQfreemem(q);
    return out;
  }
  std::string quote(const std::string& name) const {
    char* q = PQescapeIdentifier(conn_.get(), name.data(), name.size());
    if (!q) throw std::runtime_error("The name '" + name + "' cannot be used on the server.");
    std::string out(q);
    PQfreemem(q);
    return out;
  }
  // The rows of `sql`, its values as parameters, in text form.
  Result query(const std::string& sql, const std::vector<std::string>& values = {}) {
    std::vector<const char*> p;
    for (const std::string& v : values) p.push_back(v.c_str());
    Result r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(),
                          nullptr, nullptr, 0));
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK)
      throw std::runtime_error("The database server could not be read: " + message(r));
    return r;
  }
  void copyStart(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) fail(r);
  }
  void copyData(const std::string& data) {
    if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1) fail(nullptr);
  }
  void copyEnd() {
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) fail(nullptr);
    Result r(PQgetResult(conn_.get()));
    const bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    std::string why = ok ? "" : message(r);
    while (PGresult* more = PQgetResult(conn_.get())) PQclear(more);
    if (!ok) throw std::runtime_error("The database server refused the rows: " + why);
  }

 private:
  std::string lastError() const {
    std::string s = PQerrorMessage(conn_.get());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string message(const Result& r) const {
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
    if (const bool* b = v.as<bool>()) {
      line_ += *b ? "t" : "f";
    } else if (v.as<mdb::Bytes>()) {
      line_ += "\\\\x" + v.toText();
    } else {
      std::string text;
      v.appendText(text, table_.columns[column].kind);  // a Single as its own digits
      appendEscaped(line_, text);
    }
  }
  void endRow() override {
    line_ += '\n';
    ++rows_;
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
      sql += (i ? ", " : "") + server.quote(c.name) + " " + typeOf(c);
      // An auto-number keeps its values; new rows take the next.
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        sql += " GENERATED BY DEFAULT AS IDENTITY";
      else if (!c.nullable)
        sql += " NOT NULL";
      columns += (i ? ", " : "") + server.quote(c.name);
    }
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
    sink.flush();
    server.copyEnd();

    for (const mdb::Column& c : def.columns)
      if (c.autoNumber && (c.kind == mdb::Kind::Long || c.kind == mdb::Kind::BigInt))
        server.run("SELECT setval(pg_get_serial_sequence(" + server.literal(table) + ", " +
                   server.literal(c.name) + "), coalesce(max(" + server.quote(c.name) +
                   "), 0) + 1, false) FROM " + table);
    for (const mdb::Index& ix : def.indexes) {
      if (ix.primaryKey || ix.foreignKey || ix.columns.empty()) continue;
      std::string on;
      for (std::size_t k = 0; k < ix.columns.size(); ++k)
        on += (k ? ", " : "") + server.quote(def.columns[ix.columns[k].column].name) +
              (ix.columns[k].ascending ? "" : " DESC");
      server.run(std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                 server.quote(def.name + "_" + ix.name) + " ON " + table + " (" + on + ")");
    }
    std::printf("%s: %zu rows\n", def.name.c_str(), sink.rows());
  }
  server.run("COMMIT");
}

// ---- back from the server ----

enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kNumeric = 1700,
  kUuid = 2950,
};

// The bank's column for a server's: the nearest kind of Jet 4.
mdb::NewColumn columnFor(std::string name, Oid type, int mod, bool identity) {
  mdb::NewColumn c;
  c.name = std::move(name);
  switch (type) {
    case kBool:
      c.kind = mdb::Kind::Boolean;
      break;
    case kInt2:
      c.kind = mdb::Kind::Integer;
      break;
    case kInt4:
      c.kind = mdb::Kind::Long;
      c.autoNumber = identity;
      break;
    case kInt8:  // Jet 4 has no 64-bit integer: a decimal of 19 digits holds every one
      c.kind = mdb::Kind::Numeric;
      c.precision = 19;
      c.scale = 0;
      break;
    case kFloat4:
      c.kind = mdb::Kind::Single;
      break;
    case kFloat8:
      c.kind = mdb::Kind::Double;
      break;
    case kDate:
    case kTimestamp:
      c.kind = mdb::Kind::DateTime;
      break;
    case kBytea:
      c.kind = mdb::Kind::Ole;
      break;
    case kUuid:
      c.kind = mdb::Kind::ReplicationId;
      break;
    case kNumeric: {
      const int p = mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 0;
      const int sc = mod >= 4 ? (mod - 4) & 0xffff : 0;
      if (p == 19 && sc == 4) {
        c.kind = mdb::Kind::Currency;  // as a Currency column went to the server
      } else if (p >= 1 && p <= 28) {
        c.kind = mdb::Kind::Numeric;
        c.precision = static_cast<std::uint8_t>(p);
        c.scale = static_cast<std::uint8_t>(sc);
      } else {
        c.kind = mdb::Kind::Double;  // no precision given, or more than Jet 4 holds
      }
      break;
    }
    case kVarchar:
    case kBpchar:
      if (mod > 4 && mod - 4 <= 255) {
        c.kind = mdb::Kind::Text;
        c.length = static_cast<std::uint16_t>(mod - 4);
        break;
      }
      [[fallthrough]];
    default:
      c.kind = mdb::Kind::Memo;  // text, and any other type as its text form
  }
  return c;
}

// "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" as Jet's days since 1899-12-30, read as the engine reads
// a date's text.
mdb::Value dateValue(const std::string& s) {
  const auto time = mdb::parseCivilTime(s);
  if (!time) throw std::runtime_error("'" + s + "' is not a date a bank can hold.");
  return mdb::DateTime{mdb::jetDays(*time)};
}

mdb::Value valueFor(mdb::Kind kind, const std::string& s) {
  // The server's text of a value read as the engine reads that kind's text.
  auto parsed = [&](mdb::Kind k, std::string_view text) {
    if (auto v = mdb::Value::parse(k, text)) return *v;
    throw std::runtime_error("'" + s + "' is not a value a bank can hold.");
  };
  switch (kind) {
    case mdb::Kind::Boolean:
      return s == "t";
    case mdb::Kind::Integer:
    case mdb::Kind::Long:
    case mdb::Kind::Single:
    case mdb::Kind::Double:
    case mdb::Kind::Currency:
      return parsed(kind, s);
    case mdb::Kind::DateTime:
      return dateValue(s);
    case mdb::Kind::Ole:  // bytea's "\\x" and hex digit pairs
      return parsed(kind, std::string_view(s).substr(s.rfind("\\x", 0) == 0 ? 2 : 0));
    case mdb::Kind::ReplicationId:
      return "{" + s + "}";
    default:
      return s;
  }
}

struct ServerTable {
  mdb::NewTable table;
  std::string select;
};

void downsize(const std::string& source, const std::string& target) {
  Server server(source);
  server.run("SET DateStyle = ISO, YMD; SET extra_float_digits = 3; SET bytea_output = hex");
  // The tables of the first schema of search_path, in the order they were made.
  Result tables = server.query(
      "SELECT c.oid::text, c.relname FROM pg_catalog.pg_class c WHERE c.relnamespace = "
      "(SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = current_schema()) AND "
      "c.relkind IN ('r', 'p') ORDER BY c.oid");
  std::vector<ServerTable> made;
  for (int t = 0; t < PQntuples(tables.get()); ++t) {
    const std::string oid = PQgetvalue(tables.get(), t, 0);
    ServerTable st;
    st.table.name = PQgetvalue(tables.get(), t, 1);
    Result cols = server.query(
        "SELECT attname, atttypid::text, atttypmod::text, attidentity <> '' FROM "
        "pg_catalog.pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped "
        "ORDER BY attnum",
        {oid});
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(cols.get()); ++i) {
      names.push_back(PQgetvalue(cols.get(), i, 0));
      st.table.columns.push_back(columnFor(
          names.back(), static_cast<Oid>(std::stoul(PQgetvalue(cols.get(), i, 1))),
          std::stoi(PQgetvalue(cols.get(), i, 2)), PQgetvalue(cols.get(), i, 3)[0] == 't'));
    }
    // Indexes over plain columns (attnum in indkey; 0 marks an expression), with order.
    Result ixs = server.query(
        "SELECT c.relname, i.indisprimary, i.indisunique, array_to_string(i.indkey, ' '), "
        "array_to_string(i.indoption, ' ') FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class "
        "c ON c.oid = i.indexrelid WHERE i.indrelid = $1::oid AND i.indexprs IS NULL AND "
        "i.indpred IS NULL ORDER BY i.indisprimary DESC, c.relname",
        {oid});
    std::string order;
    for (int k = 0; k < PQntuples(ixs.get()); ++k) {
      mdb::NewIndex ix;
      ix.name = PQgetvalue(ixs.get(), k, 0);
      if (ix.name.starts_with(st.table.name + "_")) ix.name.erase(0, st.table.name.size() + 1);
      ix.primaryKey = PQgetvalue(ixs.get(), k, 1)[0] == 't';
      ix.unique = PQgetvalue(ixs.get(), k, 2)[0] == 't';
      if (ix.primaryKey) ix.name = "PrimaryKey";
      std::istringstream keys(PQgetvalue(ixs.get(), k, 3));
      std::istringstream options(PQgetvalue(ixs.get(), k, 4));
      for (int attnum = 0, option = 0; keys >> attnum;) {
        options >> option;
        ix.columns.push_back({static_cast<std::size_t>(attnum - 1), (option & 1) == 0});
        if (ix.primaryKey)
          order += (order.empty() ? " ORDER BY " : ", ") + server.quote(names[attnum - 1]);
      }
      if (ix.columns.empty() || ix.columns.size() > 10) continue;
      st.table.indexes.push_back(std::move(ix));
    }
    st.select = "SELECT * FROM " + server.quote(st.table.name) + order;
    made.push_back(std::move(st));
  }
  std::vector<mdb::NewTable> defs;
  for (const ServerTable& st : made) defs.push_back(st.table);
  mdb::Database::create(target, defs, [&](mdb::DatabaseWrite& write) {
    for (const ServerTable& st : made) {
      mdb::TableWrite& into = write.table(st.table.name);
      Result rows = server.query(st.select);
      for (int r = 0; r < PQntuples(rows.get()); ++r) {
        std::vector<mdb::Assignment> row;
        for (std::size_t c = 0; c < st.table.columns.size(); ++c) {
          const int col = static_cast<int>(c);
          if (PQgetisnull(rows.get(), r, col)) continue;
          row.push_back({c, valueFor(st.table.columns[c].kind, PQgetvalue(rows.get(), r, col))});
        }
        into.append(row, mdb::GivenAutoNumbers::Kept);
      }
      std::printf("%s: %d rows\n", st.table.name.c_str(), PQntuples(rows.get()));
    }
  });
}

}  // namespace

bool namesServer(std::string_view target) {
  if (target.starts_with("postgresql://") || target.starts_with("postgres://")) return true;
  // A connection string begins with a keyword and '=' ("service=exam", "host=db ...").
  std::size_t i = 0;
  while (i < target.size() &&
         (std::islower(static_cast<unsigned char>(target[i])) || target[i] == '_'))
    ++i;
  while (i < target.size() && target[i] == ' ') ++i;
  return i > 0 && i < target.size() && target[i] == '=';
}

int convertBankOrServer(Args args) {
  if (args.size() != 2 || (!namesServer(args[0]) && !namesServer(args[1])))
    return convertBank(args);
  const ParsedArgs parsed(args, {}, 2);
  if (namesServer(parsed[0]) && namesServer(parsed[1]))
    throw UsageError("One of SOURCE and TARGET is to be a bank's file.");
  if (namesServer(parsed[1]))
    upsize(parsed[0], parsed[1]);
  else
    downsize(parsed[0], parsed[1]);
  return 0;
}

}  // namespace examdb
