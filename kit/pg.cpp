/*
 * Presents a PostgreSQL table as an mdb::Recordset, using libpq. Opening a table resolves its name
 * and copies its rows into memory, both as parsed values and as the server's own texts; moving and
 * reading then work on that copy. A save is a transaction of its own, which checks the old texts
 * when a row is changed, and the row the server returns is put into the copy. Recordsets share the
 * one connection of their ServerDatabase, which is renewed before an operation if it was lost, not
 * in the middle of one.
 */
#include "kit/pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "mdb/error.h"

namespace kit {

using mdb::Error;
using mdb::ErrorKind;

namespace {

// Type numbers of the built-in types (fixed in the server's catalog, pg_type.dat).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kNumeric = 1700,
};

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;
struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

// libpq's message, first line, without its "connection to server ... failed: " lead
// where a server's own words follow.
std::string firstLine(const char* message) {
  // A trailing full stop goes because callers put the text inside sentences of their own: ensure()
  // adds ". " after it. "refused. \r\nhint" becomes "refused"; null becomes an empty string.
  std::string s = message ? message : "";
  if (const auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}

std::string serverWords(const char* message) {
  std::string s = firstLine(message);
  // Everything up to and including the six characters of "FATAL:" is dropped, then the blanks
  // after it, so 'failed: FATAL:  role "x" does not exist' yields 'role "x" does not exist'.
  // Without the marker the whole first line is kept.
  if (const auto at = s.find("FATAL:"); at != std::string::npos) {
    s.erase(0, at + 6);
    s.erase(0, s.find_first_not_of(' '));
  }
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ColumnType {
  Oid oid = 0;
  // Compared as the column's own type; other types (json, geometry) as their text form,
  // since some have no equality.
  bool typedCompare = true;
};

// Fills `type` besides the returned column, since update() needs to know how the column may be
// compared. PQfmod gives the declared size, or -1 where none was declared.
mdb::Column columnOf(const PGresult* r, int i, ColumnType& type) {
  mdb::Column c;
  c.name = PQfname(r, i);
  c.number = static_cast<std::uint16_t>(i);
  type.oid = PQftype(r, i);
  const int mod = PQfmod(r, i);
  switch (type.oid) {
    case kBool:
      c.kind = mdb::Kind::Boolean;
      break;
    case kInt2:
      c.kind = mdb::Kind::Integer;
      break;
    case kInt4:
      c.kind = mdb::Kind::Long;
      break;
    case kInt8:
      c.kind = mdb::Kind::BigInt;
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
      c.kind = mdb::Kind::Binary;
      break;
    case kNumeric:
      c.kind = mdb::Kind::Numeric;
      // The modifier packs precision and scale plus 4: numeric(10,2) has 655366, less 4 is 655362,
      // whose upper part is 10 and whose lower 16 bits are 2. A plain numeric has -1 and keeps the
      // defaults of Column.
      if (mod >= 4) {
        c.precision = static_cast<std::uint8_t>(std::min(((mod - 4) >> 16) & 0xffff, 255));
        c.scale = static_cast<std::uint8_t>(std::min((mod - 4) & 0xffff, 255));
      }
      break;
    case kName:
      c.kind = mdb::Kind::Text;
      c.length = 63;
      break;
    case kVarchar:
    case kBpchar:
      // The modifier is the length plus 4, so varchar(50) has 54 and gets 50. Without a declared
      // length it is -1, and the column becomes a Memo like text.
      if (mod > 4) {
        c.kind = mdb::Kind::Text;
        c.length = static_cast<std::uint16_t>(std::min(mod - 4, 65535));
        break;
      }
      [[fallthrough]];
    case kText:
      c.kind = mdb::Kind::Memo;
      break;
    default:
      c.kind = mdb::Kind::Memo;
      type.typedCompare = false;
  }
  return c;
}

mdb::Value valueOf(const PGresult* r, int row, int col, mdb::Kind kind) {
  // Tested first, since PQgetvalue returns an empty string for NULL and the two could not be told
  // apart afterwards.
  if (PQgetisnull(r, row, col)) return {};
  const char* p = PQgetvalue(r, row, col);
  const std::string_view s(p, static_cast<std::size_t>(PQgetlength(r, row, col)));
  switch (kind) {
    case mdb::Kind::Boolean:
      return s == "t";
    case mdb::Kind::Integer:
    case mdb::Kind::Long:
    case mdb::Kind::BigInt: {
      std::int64_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      return v;
    }
    case mdb::Kind::Single:
    case mdb::Kind::Double:
      if (auto v = mdb::Value::parse(kind, s)) return *v;
      return std::strtod(p, nullptr);  // NaN and Infinity, which a double column may hold
    case mdb::Kind::DateTime:
      // DateStyle ISO, read as the engine reads a date's text; infinity and years BC,
      // which no bank holds, as text.
      if (const auto time = mdb::parseCivilTime(s)) return mdb::DateTime{mdb::jetDays(*time)};
      return std::string(s);
    case mdb::Kind::Binary: {
      mdb::Bytes b;
      // connect() asks for the hex form, so bytes come as \x followed by two digits each: \x4a0b
      // gives 4*16+10 = 74 and 0*16+11 = 11.
      if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        b.data.reserve((s.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < s.size(); i += 2)
          b.data.push_back(static_cast<std::uint8_t>(hexDigit(s[i]) * 16 + hexDigit(s[i + 1])));
      }
      return b;
    }
    default:
      // Numeric columns end here too: their digits stay text and lose nothing to a binary
      // fraction.
      return std::string(s);
  }
}

// A value as the server's text input takes it.
std::optional<std::string> parameterOf(const mdb::Value& v) {
  if (v.isNull()) return std::nullopt;
  if (const bool* b = v.as<bool>()) return std::string(*b ? "true" : "false");
  if (v.as<mdb::Bytes>()) return "\\x" + v.toText();
  return v.toText();
}

}  // namespace

// ---- the connection ----

class ServerConnection {
 public:
  explicit ServerConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {
    conn_ = connect();
  }

  // Connects again when the connection was lost; a failure adds `notDone`, which says
  // plainly what did not happen.
  void ensure(const char* notDone) {
    // Belongs before the first statement of an operation. A new session knows nothing of a
    // transaction begun in the old one, so write() and commit() do not call this.
    if (!lost()) return;
    try {
      conn_ = connect();
      broken_ = false;
    } catch (const Error& e) {
      // Keeps the kind, so callers can still tell a lost server from a refused login, and yields
      // for example "The database server cannot be reached: no answer within 10 seconds. The table
      // was not read."
      throw Error(e.kind(), std::string(e.what()) + ". " + notDone);
    }
  }

  bool lost() const { return broken_ || !conn_ || PQstatus(conn_.get()) != CONNECTION_OK; }

  // Runs one command with its values as parameters in text form. A null result (out of
  // memory, connection gone) comes back as nullptr.
  Result run(const std::string& sql, const std::vector<std::optional<std::string>>& values = {}) {
    // p only borrows the texts, so `values` must live until PQexecParams returns; a null pointer
    // in it is sent as NULL. Passing no types lets the server infer them from where the parameters
    // stand. The call takes a single command, so BEGIN, the change and COMMIT travel separately.
    std::vector<const char*> p;
    p.reserve(values.size());
    for (const auto& v : values) p.push_back(v ? v->c_str() : nullptr);
    Result r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(),
                          nullptr, nullptr, 0));
    // libpq may keep the status of a connection the server closed (a server stopped at
    // once warns and goes) until the next command fails to be sent. A failure of libpq's
    // own, without the server's SQLSTATE, or one that ends the session (FATAL) leaves no
    // session to go on with: the next command connects anew.
    if (!r) {
      broken_ = true;
    } else if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) {
      // The untranslated severity is read because the ordinary one follows the server's language.
      // An error such as a violated unique key has severity ERROR and a SQLSTATE, so the session
      // stays usable and can be rolled back.
      const char* severity = PQresultErrorField(r.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
      if (sqlState(r).empty() || (severity && (std::string_view(severity) == "FATAL" ||
                                               std::string_view(severity) == "PANIC")))
        broken_ = true;
    }
    return r;
  }

  static bool ok(const Result& r) {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  static std::string sqlState(const Result& r) {
    const char* s = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
  }
  std::string message(const Result& r) const {
    const char* m = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return m ? firstLine(m) : firstLine(PQerrorMessage(conn_.get()));
  }

  std::string identifier(std::string_view name) const {
    const std::string n(name);
    // Quoting keeps capitals and blanks in names and doubles a quote inside them. It needs the
    // live connection for its encoding, so ensure() goes first in read(), update() and append().
    char* q = PQescapeIdentifier(conn_.get(), n.data(), n.size());
    if (!q) throw Error(ErrorKind::Other, "The name '" + n + "' cannot be used on the server.");
    std::string out(q);
    PQfreemem(q);
    return out;
  }

 private:
  Conn connect() const {
    char* bad = nullptr;
    if (PQconninfoOption* parsed = PQconninfoParse(conninfo_.c_str(), &bad)) {
      PQconninfoFree(parsed);
    } else {
      const std::string why = bad ? firstLine(bad) : "not enough memory";
      PQfreemem(bad);
      throw Error(ErrorKind::Refused, "The database setting cannot be used: " + why);
    }
    Conn c(PQconnectStart(conninfo_.c_str()));
    if (!c) throw Error(ErrorKind::Other, "Not enough memory to connect to the database server.");
    // PQconnectStart leaves connect_timeout to the caller, so the limit is kept here. PQconninfo
    // lists the options in effect, including one from the environment or the service file: 30
    // gives 30 seconds, 1 is raised to 2, and without a setting it is 10.
    int seconds = 10;
    if (PQconninfoOption* opts = PQconninfo(c.get())) {
      for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::string_view(o->keyword) == "connect_timeout" && o->val && *o->val)
          seconds = std::max(2, std::atoi(o->val));
      PQconninfoFree(opts);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool reached = false;  // the server was sent the start of a session: it answered no
    // Failed at once: a local socket refused, a service the service file lacks.
    PostgresPollingStatusType st =
        PQstatus(c.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        throw Error(ErrorKind::ConnectionLost,
                    "The database server cannot be reached: no answer within " +
                        std::to_string(seconds) + " seconds");
      // The socket is asked for on each pass because libpq may open another when it tries the next
      // address. A wait lasts 500 ms or what is left, if less; when it runs out, the loop checks
      // the deadline again.
      pollfd p{PQsocket(c.get()),
               static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      if (p.fd >= 0 && ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 500))) == 0)
        continue;
      st = PQconnectPoll(c.get());
      const ConnStatusType s = PQstatus(c.get());
      if (s == CONNECTION_AWAITING_RESPONSE || s == CONNECTION_AUTH_OK || s == CONNECTION_SETENV)
        reached = true;
    }
    if (st == PGRES_POLLING_FAILED) {
      // Comes before the test of `reached`, which is true here as well: the server did answer, by
      // asking for the password.
      if (PQconnectionNeedsPassword(c.get()))
        throw Error(ErrorKind::Refused,
                    "The database server asks for a password, and this computer has none for it "
                    "(libpq takes it from ~/.pgpass or the service file)");
      if (reached)
        throw Error(ErrorKind::Refused, "The database server refused the login: " +
                                            serverWords(PQerrorMessage(c.get())));
      throw Error(ErrorKind::ConnectionLost,
                  "The database server cannot be reached: " + firstLine(PQerrorMessage(c.get())));
    }
    // Encoding and formats belong to a session, so they are set again on each reconnect. The texts
    // kept in a snapshot are sent back by update() and must mean the same in the new session.
    PQsetClientEncoding(c.get(), "UTF8");
    // Text forms the snapshot parses back exactly, whatever the server's defaults.
    Result r(PQexec(
        c.get(), "SET DateStyle = ISO, YMD; SET extra_float_digits = 3; SET bytea_output = hex"));
    if (!ok(r))
      throw Error(ErrorKind::ConnectionLost,
                  "The database server cannot be used: " + firstLine(PQerrorMessage(c.get())));
    return c;
  }

  std::string conninfo_;
  Conn conn_;
  bool broken_ = false;  // the server closed the session, whatever libpq's status says
};

// ---- the snapshot ----

namespace {

struct Row {
  std::vector<mdb::Value> values;
  std::vector<std::optional<std::string>> texts;  // as the server gave them
};

// A snapshot of one table with a cursor. Rows changed by others are not fetched again; update()
// notices them when its WHERE no longer matches. Holding db_ shared keeps the connection alive as
// long as the recordset.
class ServerRecordset : public mdb::Recordset {
 public:
  ServerRecordset(std::shared_ptr<ServerDatabase> db, std::string name)
      : db_(std::move(db)), table_(std::move(name)) {}

  // Meant for one call on a new object, because it appends to def_, key_ and rows_. Four queries
  // follow each other: find the table, its key, its fixed columns, its rows.
  void read() {
    ServerConnection& c = db_->connection();
    c.ensure("The table was not read.");
    // The table as Jet finds it: the exact name first, else one that differs in case.
    Result found = c.run(
        "SELECT c.oid::text, n.nspname, c.relname FROM pg_catalog.pg_class c JOIN "
        "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN "
        "('r','p','v','m','f') AND pg_catalog.pg_table_is_visible(c.oid) AND "
        "lower(c.relname) = lower($1) ORDER BY c.relname = $1 DESC, c.relname LIMIT 1",
        {table_});
    failOnError(found);
    if (PQntuples(found.get()) == 0)
      throw Error(ErrorKind::NotFound, "Could not find the input table or query '" + table_ +
                                           "'. Make sure it exists and that its name is "
                                           "spelled correctly.");
    const std::string oid = PQgetvalue(found.get(), 0, 0);
    // With the schema in the name, later statements reach the same table even if a reconnect
    // brings another search path.
    qualified_ = c.identifier(PQgetvalue(found.get(), 0, 1)) + "." +
                 c.identifier(PQgetvalue(found.get(), 0, 2));
    def_.name = PQgetvalue(found.get(), 0, 2);

    // Asks by oid, so case and quoting of the name no longer matter. array_position keeps the
    // columns in the key's own order. A view has no primary key and returns no rows here, which
    // makes canUpdate() false.
    Result key = c.run(
        "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a ON "
        "a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) WHERE i.indrelid = $1::oid AND "
        "i.indisprimary ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {oid});
    failOnError(key);
    // Identity columns of the ALWAYS kind and generated columns: the server refuses values for
    // them, so they are marked as not updatable below.
    Result fixed = c.run(
        "SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = $1::oid AND attnum > 0 "
        "AND NOT attisdropped AND (attidentity = 'a' OR attgenerated <> '')",
        {oid});
    failOnError(fixed);

    std::string order;
    // A key of id and line gives ' ORDER BY "id", "line"'; without a key the text stays empty and
    // the server chooses the order.
    for (int i = 0; i < PQntuples(key.get()); ++i)
      order += (i ? ", " : " ORDER BY ") + c.identifier(PQgetvalue(key.get(), i, 0));
    Result rows = c.run("SELECT * FROM " + qualified_ + order);
    failOnError(rows);
    const int n = PQnfields(rows.get());
    types_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      mdb::Column col = columnOf(rows.get(), i, types_[static_cast<std::size_t>(i)]);
      for (int k = 0; k < PQntuples(fixed.get()); ++k)
        if (col.name == PQgetvalue(fixed.get(), k, 0)) col.updatable = false;
      def_.columns.push_back(std::move(col));
    }
    for (int k = 0; k < PQntuples(key.get()); ++k) {
      const int at = findColumn(PQgetvalue(key.get(), k, 0));
      if (at >= 0) key_.push_back(static_cast<std::size_t>(at));
    }
    rows_.reserve(static_cast<std::size_t>(PQntuples(rows.get())));
    for (int r = 0; r < PQntuples(rows.get()); ++r) rows_.push_back(rowOf(rows.get(), r));
    def_.rowCount = static_cast<std::uint32_t>(rows_.size());
    pos_ = 0;
  }

  const mdb::TableDef& table() const override { return def_; }
  std::size_t size() const override { return rows_.size(); }
  // The cursor runs from -1 to size(): with 3 rows, -1 is bof, 0 to 2 are rows and 3 is eof. An
  // empty set is both at once, wherever the cursor stands.
  bool bof() const override { return rows_.empty() || pos_ < 0; }
  bool eof() const override { return rows_.empty() || pos_ >= static_cast<long>(rows_.size()); }
  void moveFirst() override { pos_ = 0; }
  void moveLast() override { pos_ = static_cast<long>(rows_.size()) - 1; }
  void moveNext() override {
    if (!eof()) ++pos_;
  }
  void movePrior() override {
    if (!bof()) --pos_;
  }
  // A plain position is enough, since rows are replaced in place or added at the end and none is
  // removed.
  mdb::Bookmark bookmark() const override { return static_cast<mdb::Bookmark>(pos_); }
  void moveTo(mdb::Bookmark b) override { pos_ = static_cast<long>(b); }
  mdb::Value value(std::size_t column) const override { return current().values[column]; }

  // Without a primary key a row cannot be named to the server.
  bool canUpdate() const override { return !key_.empty(); }

  // Needs the cursor on a row and canUpdate() true. Parameters are numbered as they enter
  // `values`: new values, key, old values. Setting qty in a table of id (key), name and qty gives
  // SET "qty" = $1 WHERE ("id" = $2) AND (("name" IS NOT DISTINCT FROM $3 AND "qty" IS NOT
  // DISTINCT FROM $4)) RETURNING *.
  void update(const std::vector<mdb::Assignment>& assignments) override {
    if (assignments.empty()) return;
    const Row& row = current();
    std::vector<std::optional<std::string>> values;
    std::string sql = "UPDATE " + qualified_ + " SET ";
    ServerConnection& c = db_->connection();
    c.ensure("The change was not saved.");
    for (std::size_t i = 0; i < assignments.size(); ++i) {
      values.push_back(parameterOf(assignments[i].value));
      sql += (i ? ", " : "") + c.identifier(def_.columns[assignments[i].column].name) + " = $" +
             std::to_string(values.size());
    }
    // The server checks the row: named by its key, it must still hold every value read.
    sql += " WHERE (";
    for (std::size_t k = 0; k < key_.size(); ++k) {
      values.push_back(row.texts[key_[k]]);
      sql += (k ? " AND " : "") + c.identifier(def_.columns[key_[k]].name) + " = $" +
             std::to_string(values.size());
    }
    sql += ")";
    // Every other column as it was read; or, after a save of this row whose outcome is not
    // known, as that save left it: then it was saved, and this one writes over it.
    const auto holds = [&](const std::vector<std::optional<std::string>>& texts) {
      std::string all;
      for (std::size_t i = 0; i < def_.columns.size(); ++i) {
        if (std::find(key_.begin(), key_.end(), i) != key_.end()) continue;
        values.push_back(texts[i]);
        const std::string n = "$" + std::to_string(values.size());
        const std::string id = c.identifier(def_.columns[i].name);
        // IS NOT DISTINCT FROM counts two NULLs as equal; with = a row holding a NULL here would
        // never match.
        all += (all.empty() ? "" : " AND ") +
               (types_[i].typedCompare ? id + " IS NOT DISTINCT FROM " + n
                                       : id + "::text IS NOT DISTINCT FROM " + n + "::text");
      }
      return all.empty() ? std::string("TRUE") : all;
    };
    sql += " AND ((" + holds(row.texts) + ")";
    // Say qty was read as 4 and a save of 5 went unanswered: a following save of 6 goes through
    // whether the server holds 4 or 5. The copy still has 4, as rows_ changes only after a
    // confirmed commit.
    if (unknown_ && unknown_->row == pos_) sql += " OR (" + holds(unknown_->texts) + ")";
    sql += ") RETURNING *";
    Result r = write(sql, values);
    // No row returned means that it was changed or deleted meanwhile. The transaction from write()
    // is still open and must be ended before the connection serves another operation.
    if (PQntuples(r.get()) == 0) {
      c.run("ROLLBACK");
      throw Error(ErrorKind::Changed,
                  "Row cannot be located for updating. Some values may have been changed since it "
                  "was last read.");
    }
    try {
      commit();
    } catch (const Error& e) {
      // From commit() this kind means that the outcome is unknown. Other errors mean that the
      // change was refused, so there is no second state to accept.
      if (e.kind() == ErrorKind::ConnectionLost) {
        Unknown u{pos_, row.texts};
        for (const mdb::Assignment& a : assignments) u.texts[a.column] = parameterOf(a.value);
        unknown_ = std::move(u);
      }
      throw;
    }
    unknown_.reset();
    // Takes the row as the server stored it, recomputed generated columns included, so that the
    // next update() compares with current texts.
    rows_[static_cast<std::size_t>(pos_)] = rowOf(r.get(), 0);
  }

  void append(const std::vector<mdb::Assignment>& assignments) override {
    ServerConnection& c = db_->connection();
    c.ensure("The change was not saved.");
    std::vector<std::optional<std::string>> values;
    std::string names;
    std::string places;
    for (const mdb::Assignment& a : assignments) {
      values.push_back(parameterOf(a.value));
      names += (names.empty() ? "" : ", ") + c.identifier(def_.columns[a.column].name);
      places += (places.empty() ? "$" : ", $") + std::to_string(values.size());
    }
    // Columns without an assignment are left out and get the server's defaults. With none
    // assigned, DEFAULT VALUES is needed, as an empty list of names is not valid SQL.
    const std::string sql =
        "INSERT INTO " + qualified_ +
        (values.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + places + ")") +
        " RETURNING *";
    Result r = write(sql, values);
    commit();
    // Goes to the end whatever its key, so earlier bookmarks stay right; the cursor moves to it.
    rows_.push_back(rowOf(r.get(), 0));
    pos_ = static_cast<long>(rows_.size()) - 1;
  }

 private:
  const Row& current() const { return rows_[static_cast<std::size_t>(pos_)]; }

  Row rowOf(const PGresult* r, int row) const {
    Row out;
    for (std::size_t i = 0; i < def_.columns.size(); ++i) {
      const int col = static_cast<int>(i);
      out.values.push_back(valueOf(r, row, col, def_.columns[i].kind));
      out.texts.push_back(PQgetisnull(r, row, col)
                              ? std::nullopt
                              : std::optional<std::string>(PQgetvalue(r, row, col)));
    }
    return out;
  }

  // A refused or failed read, in plain words.
  void failOnError(const Result& r) {
    if (ServerConnection::ok(r)) return;
    ServerConnection& c = db_->connection();
    if (c.lost())
      throw Error(ErrorKind::ConnectionLost,
                  std::string("The connection to the database server was lost, so the table "
                              "was not read: ") +
                      c.message(r));
    const std::string state = ServerConnection::sqlState(r);
    const std::string words = c.message(r);
    if (state == "42501")
      throw Error(
          ErrorKind::Refused,
          "The database server does not let this login read the table '" + table_ + "': " + words);
    if (state == "42P01")
      throw Error(ErrorKind::NotFound, "Could not find the input table or query '" + table_ +
                                           "'. Make sure it exists and that its name is "
                                           "spelled correctly.");
    throw Error(ErrorKind::Other,
                "The database server could not read the table '" + table_ + "': " + words);
  }

  // BEGIN and the change; the transaction stays open for commit(). A lost connection
  // before the commit leaves nothing saved: the server drops what was begun.
  Result write(const std::string& sql, const std::vector<std::optional<std::string>>& values) {
    ServerConnection& c = db_->connection();
    Result begin = c.run("BEGIN");
    if (!ServerConnection::ok(begin)) refused(begin);
    Result r = c.run(sql, values);
    if (!ServerConnection::ok(r)) {
      // A failed statement leaves the transaction aborted until ROLLBACK. r keeps its own error
      // fields, so refused() can still read them afterwards.
      if (!c.lost()) c.run("ROLLBACK");
      refused(r);
    }
    return r;
  }

  void commit() {
    ServerConnection& c = db_->connection();
    Result r = c.run("COMMIT");
    if (ServerConnection::ok(r)) return;
    // The server may have committed before the answer was lost, so neither success nor failure can
    // be claimed. update() relies on this kind to remember the attempt.
    if (c.lost() || !r)
      throw Error(ErrorKind::ConnectionLost,
                  "The connection to the database server was interrupted while saving, and "
                  "whether the change was saved is not known. Check it, and save it again if "
                  "it is missing.");
    refused(r);  // a deferred check refused it: rolled back
  }

  [[noreturn]] void refused(const Result& r) {
    ServerConnection& c = db_->connection();
    // Saying "not saved" holds here because commit() handles a connection lost during COMMIT
    // itself; before that nothing can have been committed.
    if (c.lost())
      throw Error(ErrorKind::ConnectionLost,
                  "The connection to the database server was interrupted while saving, so the "
                  "change was not saved. Try again.");
    const std::string state = ServerConnection::sqlState(r);
    const std::string words = c.message(r);
    if (state == "42501")
      throw Error(ErrorKind::ReadOnly,
                  "The database server does not let this login change the table '" + table_ +
                      "', so the change was not saved: " + words);
    if (state == "42P01")
      throw Error(ErrorKind::NotFound, "The table '" + table_ +
                                           "' is no longer on the database server, so the "
                                           "change was not saved");
    if (state == "25006")
      throw Error(ErrorKind::ReadOnly,
                  "The database server takes no changes now (it is read-only), so the change "
                  "was not saved: " +
                      words);
    throw Error(ErrorKind::Other,
                "The database server refused the change, so it was not saved: " + words);
  }

  std::shared_ptr<ServerDatabase> db_;
  std::string table_;
  std::string qualified_;
  mdb::TableDef def_;
  std::vector<ColumnType> types_;
  std::vector<std::size_t> key_;
  std::vector<Row> rows_;
  long pos_ = 0;
  // The last save whose COMMIT went unanswered: the row, and its texts had it been saved.
  struct Unknown {
    long row;
    std::vector<std::optional<std::string>> texts;
  };
  std::optional<Unknown> unknown_;
};

// The table of "select * from <name>", as the file's engine takes it.
std::string selectAllTable(std::string_view command) {
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < command.size() &&
           (command[i] == ' ' || command[i] == '\t' || command[i] == '\r' || command[i] == '\n'))
      ++i;
  };
  const auto keyword = [&](std::string_view kw) {
    if (command.size() - i < kw.size()) return false;
    for (std::size_t k = 0; k < kw.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(command[i + k])) != kw[k]) return false;
    // The next character must not continue the word: "selects" is refused, "select*" passes. i
    // moves only on a match.
    const std::size_t after = i + kw.size();
    if (after < command.size() &&
        (std::isalnum(static_cast<unsigned char>(command[after])) || command[after] == '_'))
      return false;
    i = after;
    return true;
  };
  const std::string only = "Only 'select * from <table>' is supported";
  blanks();
  if (!keyword("select")) throw Error(ErrorKind::Other, only + ".");
  blanks();
  if (i >= command.size() || command[i] != '*') throw Error(ErrorKind::Other, only + ".");
  ++i;
  blanks();
  if (!keyword("from")) throw Error(ErrorKind::Other, only + ".");
  blanks();
  std::string name;
  if (i < command.size() && (command[i] == '[' || command[i] == '`' || command[i] == '"')) {
    const char close = command[i] == '[' ? ']' : command[i];
    const std::size_t end = command.find(close, i + 1);
    if (end == std::string_view::npos || end == i + 1) throw Error(ErrorKind::Other, only + ".");
    name = command.substr(i + 1, end - i - 1);
    i = end + 1;
  } else {
    const std::size_t start = i;
    while (i < command.size() && command[i] != ' ' && command[i] != ';' && command[i] != '\r' &&
           command[i] != '\n' && command[i] != '\t')
      ++i;
    name = command.substr(start, i - start);
  }
  blanks();
  if (i < command.size() && command[i] == ';') ++i;
  blanks();
  // Requiring the end of the text refuses further clauses: 'select * from t where x = 1' stops at
  // 'where'.
  if (name.empty() || i != command.size()) throw Error(ErrorKind::Other, only + ".");
  return name;
}

}  // namespace

// ---- ServerDatabase ----

ServerDatabase::ServerDatabase(std::unique_ptr<ServerConnection> c) : connection_(std::move(c)) {}
// Stands here because deleting the connection needs the full definition of ServerConnection, which
// this source file holds.
ServerDatabase::~ServerDatabase() = default;

// The object must live in a shared_ptr, since openTable() calls shared_from_this(). The connection
// is made first, so a failure throws and no database object results.
std::shared_ptr<ServerDatabase> ServerDatabase::open(const std::string& conninfo) {
  return std::shared_ptr<ServerDatabase>(
      new ServerDatabase(std::make_unique<ServerConnection>(conninfo)));
}

std::unique_ptr<mdb::Recordset> ServerDatabase::openTable(std::string_view name) {
  auto rs = std::make_unique<ServerRecordset>(shared_from_this(), std::string(name));
  rs->read();
  return rs;
}

std::unique_ptr<mdb::Recordset> ServerDatabase::openQuery(std::string_view commandText) {
  return openTable(selectAllTable(commandText));
}

}  // namespace kit
