// The server's source: a table read whole at opening into a static snapshot, as over a
// bank's file; a change written back one row at a time, optimistically, in one round
// trip: a single UPDATE names the row by its key and every value that was read, and the
// server refuses it when another program changed the row meanwhile, with the sentence Jet
// gives. Every failure is an mdb::Error with a kind and a plain sentence.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "mdb/error.h"
#include "mdb/words.h"
#include "pgsource/source.h"
#include "pgsource/tables.h"

namespace pgsource {

using mdb::Error;
using mdb::ErrorKind;

namespace {

bool integerKey(const ServerTable& t) {
  for (const std::size_t k : t.key)
    if (t.columns[k].type != kInt2 && t.columns[k].type != kInt4 && t.columns[k].type != kInt8)
      return false;
  return true;
}

// A row as the server gave it, in text form: a value is read from it when asked for (the
// window asks for the current row's only), each once checked at reading.
struct Row {
  std::vector<std::optional<std::string>> texts;
};

class ServerSource;

class ServerRecordset : public mdb::Recordset {
 public:
  ServerRecordset(std::shared_ptr<ServerSource> source, std::string name)
      : source_(std::move(source)), table_(std::move(name)) {}

  void read();

  const mdb::TableDef& table() const override { return def_; }
  std::size_t size() const override { return rows_.size(); }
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
  mdb::Bookmark bookmark() const override { return static_cast<mdb::Bookmark>(pos_); }
  void moveTo(mdb::Bookmark b) override { pos_ = static_cast<long>(b); }
  mdb::Value value(std::size_t column) const override {
    const std::optional<std::string>& t = current().texts[column];
    if (!t) return {};
    return valueFor(def_.columns[column].kind, *t, def_.columns[column].name);
  }
  // Without a primary key a row cannot be named to the server.
  bool canUpdate() const override { return !server_.key.empty(); }
  void update(const std::vector<mdb::Assignment>& assignments) override;
  void append(const std::vector<mdb::Assignment>& assignments) override;

 private:
  const Row& current() const { return rows_[static_cast<std::size_t>(pos_)]; }
  Row rowOf(const PGresult* r, int row) const;
  void take(const PGresult* rows, bool sort);
  [[noreturn]] void readFailed(Connection& c);
  // The server's answer to a save, in the program's words.
  [[noreturn]] void saveFailed(Connection& c);

  std::shared_ptr<ServerSource> source_;
  std::string table_;
  ServerTable server_;
  mdb::TableDef def_;
  std::vector<Row> rows_;
  long pos_ = 0;
  // The last save whose answer never came: the row, and its texts had it been saved.
  struct Unknown {
    long row;
    std::vector<std::optional<std::string>> texts;
  };
  std::optional<Unknown> unknown_;
};

class ServerSource : public Source, public std::enable_shared_from_this<ServerSource> {
 public:
  ServerSource(const std::string& setting, Bounds bounds) : connection_(setting, bounds) {}

  std::vector<std::string> tableNames() override {
    auto r = connection_.exchange({{kTableNames}});
    if (!r[0]) failed(tr_("The tables could not be listed"));
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r[0].get()); ++i) names.push_back(PQgetvalue(r[0].get(), i, 0));
    return names;
  }

  ServerTable describeTable(std::string_view name) {
    ServerTable t;
    const auto r = connection_.exchange(describing(std::string(name)));
    if (connection_.failure() != Failure::None)
      failed(mdb::words(tr_("The table '%s' could not be read"), std::string(name).c_str()));
    if (!describe(r, t)) throw Error(ErrorKind::NotFound, tableNotFound(name));
    return t;
  }

  mdb::TableDef table(std::string_view name) override {
    ServerTable t = describeTable(name);
    auto r = connection_.exchange({{"SELECT count(*) FROM " + t.qualified}});
    if (!r[0]) failed(mdb::words(tr_("The table '%s' could not be read"), t.name.c_str()));
    mdb::TableDef def = t.definition();
    def.rowCount =
        static_cast<std::uint32_t>(std::strtoul(PQgetvalue(r[0].get(), 0, 0), nullptr, 10));
    return def;
  }

  std::unique_ptr<mdb::Recordset> openTable(std::string_view name) override {
    auto rs = std::make_unique<ServerRecordset>(shared_from_this(), std::string(name));
    rs->read();
    return rs;
  }

  void readTable(std::string_view name, mdb::TableSink& sink, mdb::Pace) override {
    const ServerTable t = describeTable(name);
    const mdb::TableDef def = t.definition();
    sink.start(def);
    std::string select;
    for (const ServerColumn& c : t.columns)
      select += (select.empty() ? "" : ", ") + Connection::identifier(c.bank.name);
    // Row by row: a table of any size goes out without being held whole.
    std::optional<Error> bad;
    connection_.exchange(
        {{"SELECT " + select + " FROM " + t.qualified + t.keyOrder()}}, [&](const PGresult* r) {
          if (bad) return;
          try {
            for (std::size_t c = 0; c < t.columns.size(); ++c) {
              const int col = static_cast<int>(c);
              const mdb::Kind kind = t.columns[c].bank.kind;
              const std::string_view text(PQgetvalue(r, 0, col),
                                          static_cast<std::size_t>(PQgetlength(r, 0, col)));
              if (PQgetisnull(r, 0, col))
                sink.null(c);
              else if (kind == mdb::Kind::Text || kind == mdb::Kind::Memo)
                sink.text(c, text);
              else
                sink.value(c, valueFor(kind, text, t.columns[c].bank.name));
            }
            sink.endRow();
          } catch (const Error& e) {
            bad = e;
          }
        });
    if (connection_.failure() != Failure::None)
      failed(mdb::words(tr_("The table '%s' could not be read"), t.name.c_str()));
    if (bad) throw *bad;
  }

  std::unique_ptr<Write> write() override { return serverWrite(connection_); }
  Connection* server() override { return &connection_; }
  Connection& connection() { return connection_; }

  // The description of the table last opened as `name`, when it was learnt in this
  // session within kRecent: a window opens its datasets over one table one after the
  // other, and a fresh session's description costs the server more than the rows.
  const ServerTable* recent(const std::string& name) const {
    if (!described_ || described_->asked != name || described_->session != connection_.sessions() ||
        std::chrono::steady_clock::now() - described_->at > kRecent)
      return nullptr;
    return &described_->table;
  }
  void learnt(const std::string& name, const ServerTable& t) {
    described_ = Described{name, connection_.sessions(), std::chrono::steady_clock::now(), t};
  }

  // A failed listing or reading, in plain words.
  [[noreturn]] void failed(const std::string& what) {
    const Failure f = connection_.failure();
    const std::string words = connection_.failureWords();
    const std::string& state = connection_.failureState();
    if (f == Failure::NoAnswer)
      throw Error(ErrorKind::ConnectionLost,
                  mdb::words(tr_("%s: the database server gave no answer within %s seconds, so "
                                 "the connection was given up. Try again."),
                             what.c_str(),
                             std::to_string(connection_.bounds().answer.count() / 1000).c_str()));
    if (f != Failure::Refused)
      throw Error(
          ErrorKind::ConnectionLost,
          mdb::words(tr_("%s: the connection to the database server was lost (%s). Try again."),
                     what.c_str(), words.c_str()));
    if (state == "42501")
      throw Error(ErrorKind::Refused,
                  mdb::words(tr_("%s: the database server does not let this login read it (%s)."),
                             what.c_str(), words.c_str()));
    if (state == "57014")
      throw Error(
          ErrorKind::Other,
          mdb::words(tr_("%s: the database server took longer than %s seconds over it. "
                         "Try again."),
                     what.c_str(),
                     std::to_string(connection_.bounds().statement.count() / 1000).c_str()));
    throw Error(ErrorKind::Other, mdb::words(tr_("%s: %s."), what.c_str(), words.c_str()));
  }

 private:
  static constexpr std::chrono::seconds kRecent{2};
  struct Described {
    std::string asked;
    int session;
    std::chrono::steady_clock::time_point at;
    ServerTable table;
  };
  Connection connection_;
  std::optional<Described> described_;
};

// ---- the recordset ----

Row ServerRecordset::rowOf(const PGresult* r, int row) const {
  Row out;
  for (std::size_t i = 0; i < def_.columns.size(); ++i) {
    const int col = static_cast<int>(i);
    if (PQgetisnull(r, row, col)) {
      out.texts.emplace_back();
      continue;
    }
    const std::string_view text(PQgetvalue(r, row, col),
                                static_cast<std::size_t>(PQgetlength(r, row, col)));
    // A value no bank holds ('infinity') is refused at reading, not at its showing.
    const mdb::Kind kind = def_.columns[i].kind;
    if (kind != mdb::Kind::Text && kind != mdb::Kind::Memo)
      valueFor(kind, text, def_.columns[i].name);
    out.texts.emplace_back(std::string(text));
  }
  return out;
}

void ServerRecordset::take(const PGresult* rows, bool sort) {
  rows_.clear();
  rows_.reserve(static_cast<std::size_t>(PQntuples(rows)));
  for (int r = 0; r < PQntuples(rows); ++r) rows_.push_back(rowOf(rows, r));
  // An integer key sorts here as on the server: the rows came in one exchange with the
  // table's description, before its key was known.
  if (sort && !server_.key.empty()) {
    const auto number = [](const std::optional<std::string>& t) {
      std::int64_t v = 0;
      if (t) std::from_chars(t->data(), t->data() + t->size(), v);
      return v;
    };
    const auto before = [&](const Row& a, const Row& b) {
      for (const mdb::NewIndex& ix : server_.indexes) {
        if (!ix.primaryKey) continue;
        for (const auto& [column, ascending] : ix.columns) {
          const auto x = number(a.texts[column]), y = number(b.texts[column]);
          if (x != y) return ascending ? x < y : x > y;
        }
      }
      return false;
    };
    // A table filled in its key's order comes so: nothing to sort.
    if (!std::is_sorted(rows_.begin(), rows_.end(), before))
      std::stable_sort(rows_.begin(), rows_.end(), before);
  }
  def_.rowCount = static_cast<std::uint32_t>(rows_.size());
  pos_ = 0;
}

// The rows' own description (names, types, lengths) still the one learnt.
bool sameColumns(const PGresult* rows, const ServerTable& t) {
  if (static_cast<std::size_t>(PQnfields(rows)) != t.columns.size()) return false;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const int col = static_cast<int>(i);
    if (PQftype(rows, col) != t.columns[i].type || PQfmod(rows, col) != t.columns[i].typmod ||
        t.columns[i].bank.name != PQfname(rows, col))
      return false;
  }
  return true;
}

void ServerRecordset::read() {
  Connection& c = source_->connection();
  // Opened a moment ago in this session (the window's second dataset): the rows alone,
  // described as then. A column changed meanwhile, or any refusal, and it is described
  // afresh below, so a caller sees what a full description would have shown.
  if (const ServerTable* known = source_->recent(table_)) {
    const bool sort = integerKey(*known);
    auto r = c.exchange({{"SELECT * FROM " + known->qualified + (sort ? "" : known->keyOrder())}});
    if (c.failure() != Failure::None && c.failure() != Failure::Refused) readFailed(c);
    if (r[0] && sameColumns(r[0].get(), *known)) {
      server_ = *known;
      def_ = server_.definition();
      def_.name = server_.name;
      take(r[0].get(), sort);
      return;
    }
  }
  // One round trip as a rule: the description and the rows of the table named as given.
  std::vector<Statement> first = describing(table_);
  first.push_back({"SELECT * FROM " + Connection::identifier(table_)});
  auto r = c.exchange(first);
  const bool missing = c.failure() == Failure::Refused && c.failureState() == "42P01";
  if (c.failure() != Failure::None && !missing) readFailed(c);
  if (missing) {
    r = c.exchange(describing(table_));  // spelt otherwise, or none
    if (c.failure() != Failure::None) readFailed(c);
  }
  if (!describe(r, server_)) throw Error(ErrorKind::NotFound, tableNotFound(table_));
  source_->learnt(table_, server_);
  def_ = server_.definition();
  def_.name = server_.name;
  if (!missing && server_.bareName && integerKey(server_)) {
    take(r[2].get(), true);
    return;
  }
  auto rows = c.exchange({{"SELECT * FROM " + server_.qualified + server_.keyOrder()}});
  if (!rows[0]) readFailed(c);
  take(rows[0].get(), false);
}

void ServerRecordset::readFailed(Connection& c) {
  if (c.failure() == Failure::Refused && c.failureState() == "42P01")
    throw Error(ErrorKind::NotFound, tableNotFound(table_));
  if (c.failure() == Failure::Refused && c.failureState() == "42501")
    throw Error(ErrorKind::Refused,
                mdb::words(tr_("The database server does not let this login read the "
                               "table '%s': %s"),
                           table_.c_str(), c.failureWords().c_str()));
  source_->failed(mdb::words(tr_("The table '%s' was not read"), table_.c_str()));
}

void ServerRecordset::update(const std::vector<mdb::Assignment>& assignments) {
  if (assignments.empty()) return;
  const Row& row = current();
  std::vector<std::optional<std::string>> values;
  std::string sql = "UPDATE " + server_.qualified + " SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    values.push_back(parameterText(assignments[i].value));
    sql += (i ? ", " : "") + Connection::identifier(def_.columns[assignments[i].column].name) +
           " = $" + std::to_string(values.size());
  }
  // The server checks the row: named by its key, it must still hold every value read.
  sql += " WHERE (";
  for (std::size_t k = 0; k < server_.key.size(); ++k) {
    values.push_back(row.texts[server_.key[k]]);
    sql += (k ? " AND " : "") + Connection::identifier(def_.columns[server_.key[k]].name) + " = $" +
           std::to_string(values.size());
  }
  sql += ")";
  // Every other column as it was read; or, after a save of this row whose answer never
  // came, as that save left it: then it was saved, and this one writes over it.
  const auto holds = [&](const std::vector<std::optional<std::string>>& texts) {
    std::string all;
    for (std::size_t i = 0; i < def_.columns.size(); ++i) {
      if (std::find(server_.key.begin(), server_.key.end(), i) != server_.key.end()) continue;
      values.push_back(texts[i]);
      std::string n = std::to_string(values.size());  // "$N", made so for g++ 12 (-Wrestrict)
      n.insert(n.begin(), '$');
      const std::string id = Connection::identifier(def_.columns[i].name);
      all +=
          (all.empty() ? "" : " AND ") + (typedCompare(server_.columns[i].type)
                                              ? id + " IS NOT DISTINCT FROM " + n
                                              : id + "::text IS NOT DISTINCT FROM " + n + "::text");
    }
    return all.empty() ? std::string("TRUE") : all;
  };
  sql += " AND ((" + holds(row.texts) + ")";
  if (unknown_ && unknown_->row == pos_) sql += " OR (" + holds(unknown_->texts) + ")";
  sql += ") RETURNING *";
  Connection& c = source_->connection();
  auto r = c.exchange({{sql, values}});
  if (c.failure() == Failure::Lost || c.failure() == Failure::NoAnswer) {
    Unknown u{pos_, row.texts};
    for (const mdb::Assignment& a : assignments) u.texts[a.column] = parameterText(a.value);
    unknown_ = std::move(u);
  }
  if (c.failure() != Failure::None) saveFailed(c);
  if (PQntuples(r[0].get()) == 0)
    throw Error(ErrorKind::Changed,
                tr_("Row cannot be located for updating. Some values may have been changed since "
                    "it was last read."));
  unknown_.reset();
  rows_[static_cast<std::size_t>(pos_)] = rowOf(r[0].get(), 0);
}

void ServerRecordset::append(const std::vector<mdb::Assignment>& assignments) {
  std::vector<std::optional<std::string>> values;
  std::string names;
  std::string places;
  for (const mdb::Assignment& a : assignments) {
    values.push_back(parameterText(a.value));
    names += (names.empty() ? "" : ", ") + Connection::identifier(def_.columns[a.column].name);
    places += (places.empty() ? "$" : ", $") + std::to_string(values.size());
  }
  const std::string sql =
      "INSERT INTO " + server_.qualified +
      (values.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + places + ")") +
      " RETURNING *";
  Connection& c = source_->connection();
  auto r = c.exchange({{sql, values}});
  if (c.failure() != Failure::None) saveFailed(c);
  rows_.push_back(rowOf(r[0].get(), 0));
  pos_ = static_cast<long>(rows_.size()) - 1;
}

void ServerRecordset::saveFailed(Connection& c) {
  const std::string words = c.failureWords();
  const std::string& state = c.failureState();
  switch (c.failure()) {
    case Failure::NotSent:
      throw Error(ErrorKind::ConnectionLost,
                  mdb::words(tr_("The connection to the database server was lost and could not "
                                 "be made again, so the change was not saved: %s Try again."),
                             words.c_str()));
    case Failure::Lost:
      throw Error(ErrorKind::ConnectionLost,
                  tr_("The connection to the database server was interrupted while saving, and "
                      "whether the change was saved is not known. Check it, and save it again if "
                      "it is missing."));
    case Failure::NoAnswer:
      throw Error(ErrorKind::ConnectionLost,
                  mdb::words(tr_("The database server gave no answer within %s seconds, so "
                                 "whether the change was saved is not known. Check it, and save "
                                 "it again if it is missing."),
                             std::to_string(c.bounds().answer.count() / 1000).c_str()));
    default:
      break;
  }
  // The same words as a bank's file gives when another program holds the row.
  if (state == "55P03")
    throw Error(ErrorKind::Locked, tr_("Could not update; currently locked by another user."));
  if (state == "57014")
    throw Error(ErrorKind::Other,
                mdb::words(tr_("The database server took longer than %s seconds over the save, "
                               "so the change was not saved. Try again."),
                           std::to_string(c.bounds().statement.count() / 1000).c_str()));
  if (state == "42501")
    throw Error(ErrorKind::ReadOnly,
                mdb::words(tr_("The database server does not let this login change the table "
                               "'%s', so the change was not saved: %s"),
                           table_.c_str(), words.c_str()));
  if (state == "42P01")
    throw Error(ErrorKind::NotFound,
                mdb::words(tr_("The table '%s' is no longer on the database server, so the "
                               "change was not saved"),
                           table_.c_str()));
  if (state == "25006")
    throw Error(ErrorKind::ReadOnly,
                mdb::words(tr_("The database server takes no changes now (it is read-only), so "
                               "the change was not saved: %s"),
                           words.c_str()));
  throw Error(ErrorKind::Other,
              mdb::words(tr_("The database server refused the change, so it was not saved: %s"),
                         words.c_str()));
}

}  // namespace

std::shared_ptr<Source> serverSource(const std::string& setting, Bounds bounds) {
  return std::make_shared<ServerSource>(setting, bounds);
}

}  // namespace pgsource
