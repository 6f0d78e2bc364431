#pragma once
// What examdb's server commands share: one libpq connection, its results freed by their
// owners, and the bank's view of a server's column (its nearest Jet 4 kind, and a value
// from the server's text form).

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/schema.h"
#include "mdb/value.h"

namespace examdb {

struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class Server {
 public:
  // `refusal` begins the sentence of a statement the server refuses.
  explicit Server(
      const std::string& conninfo,
      std::string refusal = "The database server refused the conversion, and nothing was made: ")
      : conn_(PQconnectdb(conninfo.c_str())), refusal_(std::move(refusal)) {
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

  PGconn* get() const { return conn_.get(); }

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
  [[noreturn]] void fail(const Result& r) { throw std::runtime_error(refusal_ + message(r)); }
  std::unique_ptr<PGconn, ConnFree> conn_;
  std::string refusal_;
};

// COPY's text form: a tab between columns, \N for null, backslash escapes.
inline void appendCopyText(std::string& out, std::string_view s) {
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

// Text, dates and numbers as the bank's file would give them, whatever the server's own
// settings.
inline constexpr const char* kSession =
    "SET DateStyle = ISO, YMD; SET extra_float_digits = 3; SET bytea_output = hex";

// The tables of the first schema of search_path, in the order they were made.
inline constexpr const char* kTables =
    "SELECT c.oid::text, c.relname FROM pg_catalog.pg_class c WHERE c.relnamespace = "
    "(SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = current_schema()) AND "
    "c.relkind IN ('r', 'p')";

// The server's type oids examdb tells apart (pg_type.dat; fixed for every server).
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

// The bank's column for a server's of `type` and typmod `mod`: the nearest kind of Jet 4.
mdb::NewColumn columnFor(std::string name, Oid type, int mod, bool identity);

// A value of `kind` from the server's text form of it (DateStyle ISO, bytea as hex).
mdb::Value valueFor(mdb::Kind kind, const std::string& s);

struct ServerColumn {
  mdb::NewColumn bank;  // as a bank would hold it
  bool identity = false;
  bool notNull = false;
};

struct ServerTableDef {
  std::string oid;
  std::string name;  // as the server spells it
  std::vector<ServerColumn> columns;
  std::vector<mdb::NewIndex> indexes;  // as a bank would hold them
};

// The columns and the indexes over plain columns (ordered by name) of the table `name`
// whose oid is `oid`, as a bank would hold them.
ServerTableDef describeTable(Server& server, const std::string& oid, const std::string& name);

}  // namespace examdb
