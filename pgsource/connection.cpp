#include "pgsource/connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mdb/error.h"
#include "mdb/words.h"

namespace pgsource {

using Clock = std::chrono::steady_clock;
using mdb::Error;
using mdb::ErrorKind;

std::string firstLine(const char* message) {
  std::string s = message ? message : "";
  if (const auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  // "connection to server ... failed: FATAL:  <the server's words>"
  if (const auto at = s.find("FATAL:"); at != std::string::npos) {
    s.erase(0, at + 6);
    s.erase(0, s.find_first_not_of(' '));
  }
  return s;
}

namespace {

std::string seconds(std::chrono::milliseconds ms) {
  const auto s = (ms.count() + 999) / 1000;
  return mdb::words(trn_("%lld second", "%lld seconds", static_cast<unsigned long>(s)),
                    static_cast<long long>(s));
}

std::string sqlState(const PGresult* r) {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

// An error that ends the session, or one of libpq's own (no SQLSTATE): no session is
// left to go on with.
bool endsSession(const PGresult* r) {
  if (sqlState(r).empty()) return true;
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  return severity &&
         (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
}

// A comma-separated list of libpq's (host, hostaddr, port), as libpq splits it.
std::vector<std::string> entries(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (int turns = 0; turns < 100000; ++turns) {
    const auto end = std::min(list.find(',', start), list.size());
    out.push_back(list.substr(start, end - start));
    if (end == list.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

Connection::Connection(const std::string& setting, Bounds bounds)
    : settings_(settingsFor(setting)), bounds_(bounds) {
  connect();
}

Connection::~Connection() = default;

void Connection::stillWaiting() {
  if (!whileWaiting_) return;
  waited_ = true;
  whileWaiting_(false);
}

bool Connection::wait(short events, Clock::time_point deadline) {
  for (int turns = 0;; ++turns) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{PQsocket(conn_.get()), events, 0};
    if (p.fd < 0) return true;  // libpq reports the lost socket itself
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (n > 0) return true;
    stillWaiting();
  }
}

void Connection::connect() {
  conn_.reset();
  passwordAsked_ = false;
  // libpq's asynchronous connect does not move on from a host that takes the connection and
  // then says nothing (a stopped machine): each host of a list is tried here on its own, with
  // its own bound and the rest of the setting (target_session_attrs and all) the same.
  struct Target {
    std::string host, hostaddr, port;
  };
  std::vector<Target> targets;
  if (settings_.hosts > 1) {
    const std::size_t n = static_cast<std::size_t>(settings_.hosts);
    const auto h = entries(settings_.hostList), a = entries(settings_.hostaddrList),
               p = entries(settings_.portList);
    const auto fits = [n](const std::string& list, const std::vector<std::string>& v, bool single) {
      return list.empty() || ((v.size() == n || (single && v.size() == 1)) &&
                              std::none_of(v.begin(), v.end(), [](auto& e) { return e.empty(); }));
    };
    // Lists libpq would not match, or an entry left empty (libpq's default): libpq is
    // handed the setting as it is, and says what it makes of it.
    if (fits(settings_.hostList, h, false) && fits(settings_.hostaddrList, a, false) &&
        fits(settings_.portList, p, true))
      for (std::size_t i = 0; i < n; ++i)
        targets.push_back({settings_.hostList.empty() ? "" : h[i],
                           settings_.hostaddrList.empty() ? "" : a[i],
                           settings_.portList.empty() ? "" : p[p.size() == 1 ? 0 : i]});
  }
  const bool each = !targets.empty();
  if (!each) targets.push_back({});

  struct Outcome {
    bool timedOut = false, reached = false, password = false;
    bool tls = false;  // failed while the server's certificate was asked for and checked
    std::string words;
  };
  // One host within `deadline`: true with conn_ open, else false with what happened.
  const auto attempt = [&](const Target& t, Clock::time_point deadline, Outcome& o) {
    std::vector<const char*> keys, values;
    for (std::size_t i = 0; i < settings_.keys.size(); ++i) {
      const std::string& k = settings_.keys[i];
      if (k == "client_encoding" || (each && (k == "host" || k == "hostaddr" || k == "port")))
        continue;
      keys.push_back(k.c_str());
      values.push_back(settings_.values[i].c_str());
    }
    for (const auto& [k, v] : {std::pair{"host", &t.host}, std::pair{"hostaddr", &t.hostaddr},
                               std::pair{"port", &t.port}})
      if (!v->empty()) {
        keys.push_back(k);
        values.push_back(v->c_str());
      }
    // The text of every value in UTF-8, said at start-up rather than by a statement.
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectStartParams(keys.data(), values.data(), 0));
    ++sessions_;
    if (!conn_)
      throw Error(ErrorKind::ConnectionLost,
                  tr_("The database server cannot be used: out of memory."));
    // Failed at once: a local socket refused, a service the service file lacks.
    PostgresPollingStatusType st =
        PQstatus(conn_.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    for (int turns = 0; st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED && turns < 100000;
         ++turns) {
      if (!wait(st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
        conn_.reset();
        o.timedOut = true;
        o.reached = false;  // no answer, not a refusal
        return false;
      }
      const ConnStatusType was = PQstatus(conn_.get());
      st = PQconnectPoll(conn_.get());
      // Told by the state libpq was in, not by its words, which come in the user's language.
      if (st == PGRES_POLLING_FAILED) o.tls = was == CONNECTION_SSL_STARTUP;
      const ConnStatusType s = PQstatus(conn_.get());
      // The server was sent the start of a session: it answered no.
      if (s == CONNECTION_AWAITING_RESPONSE || s == CONNECTION_AUTH_OK || s == CONNECTION_SETENV)
        o.reached = true;
    }
    if (st == PGRES_POLLING_OK) return true;
    o.words = withoutSecrets(firstLine(PQerrorMessage(conn_.get())), settings_);
    o.password = PQconnectionNeedsPassword(conn_.get());
    conn_.reset();
    return false;
  };

  const int bound = settings_.connectSeconds * settings_.hosts;
  const auto end = Clock::now() + std::chrono::seconds(bound);
  std::vector<Outcome> outcomes;
  bool connected = false;
  for (const Target& t : targets) {
    const auto deadline =
        each ? std::min(end, Clock::now() + std::chrono::seconds(settings_.connectSeconds)) : end;
    Outcome o;
    if ((connected = attempt(t, deadline, o))) break;
    outcomes.push_back(std::move(o));
    if (Clock::now() >= end) break;
  }
  if (!connected) {
    const auto any = [&](bool Outcome::*what) {
      return std::find_if(outcomes.begin(), outcomes.end(),
                          [what](const Outcome& o) { return o.*what; });
    };
    passwordAsked_ = any(&Outcome::password) != outcomes.end();
    if (passwordAsked_)
      throw Error(ErrorKind::Refused,
                  tr_("The database server asks for a password, and this computer has none for it "
                      "(libpq takes it from ~/.pgpass or the service file)"));
    if (const auto r = any(&Outcome::reached); r != outcomes.end())
      throw Error(ErrorKind::Refused,
                  mdb::words(tr_("The database server refused the login: %s"), r->words.c_str()));
    const auto said = std::find_if(outcomes.begin(), outcomes.end(),
                                   [](const Outcome& o) { return !o.timedOut; });
    if (said == outcomes.end())
      throw Error(ErrorKind::ConnectionLost,
                  mdb::words(tr_("The database server cannot be reached: no answer within %s "
                                 "seconds"),
                             std::to_string(bound).c_str()));
    const std::string& words = said->words;
    // A named server checked by its certificate, as the program sets it when the setting
    // says nothing: say what the school is to do.
    const auto mode = std::find(settings_.keys.begin(), settings_.keys.end(), "sslmode");
    const bool verified =
        mode != settings_.keys.end() &&
        settings_.values[static_cast<std::size_t>(mode - settings_.keys.begin())] == "verify-full";
    if (verified && said->tls)
      throw Error(ErrorKind::Refused,
                  mdb::words(tr_("The database server cannot be used: %s. The server is checked "
                                 "by its certificate: install the school's root certificate as "
                                 "~/.postgresql/root.crt, or say sslmode in the database setting "
                                 "(see the server guide)"),
                             words.c_str()));
    throw Error(ErrorKind::ConnectionLost,
                mdb::words(tr_("The database server cannot be reached: %s"), words.c_str()));
  }
  PQsetnonblocking(conn_.get(), 1);
  ended_ = false;
  // A server's words outside any statement: a FATAL one means the session is over.
  PQsetNoticeReceiver(
      conn_.get(),
      [](void* self, const PGresult* r) {
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity &&
            (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
          static_cast<Connection*>(self)->ended_ = true;
      },
      this);
}

bool Connection::alive() {
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  // A server that ended the session (a restart, an administrator) has said so and closed
  // its side; what it sent is read here without sending anything.
  // Its words come first, then the end of the stream: read until nothing is left.
  for (int turns = 0; turns < 8 && !ended_; ++turns) {
    pollfd p{PQsocket(conn_.get()), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (!PQconsumeInput(conn_.get()) || PQstatus(conn_.get()) != CONNECTION_OK) break;
    while (PGnotify* n = PQnotifies(conn_.get())) PQfreemem(n);
  }
  if (ended_ || PQstatus(conn_.get()) != CONNECTION_OK) {
    conn_.reset();
    return false;
  }
  return true;
}

void Connection::reconnect() {
  connect();
}

bool Connection::inTransaction() const {
  // As the server last said, before a session found ended is let go.
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK &&
         (PQtransactionStatus(conn_.get()) == PQTRANS_INTRANS ||
          PQtransactionStatus(conn_.get()) == PQTRANS_INERROR);
}

bool Connection::connectAgain(bool inBlock) {
  // A transaction block's work went with its session: what follows must not run in a new
  // one outside it, as if the block were still open.
  if (inBlock) {
    conn_.reset();
    fail(Failure::NotSent, tr_("the connection was lost in the middle of a transaction"));
    return false;
  }
  // A server that ended the session is often back within a second or two (a restart, a
  // standby promoted): nothing is sent yet, so the new session is tried again for as long
  // as one connection's making may take, rather than the work called not saved at once.
  // Only a login refused for its password ends the tries early.
  const auto end = Clock::now() + std::chrono::seconds(settings_.connectSeconds);
  auto pause = std::chrono::milliseconds(100);
  for (int tries = 0;; ++tries) {
    try {
      connect();
      return true;
    } catch (const Error& e) {
      if (passwordAsked_ || tries >= 20 || Clock::now() + pause >= end) {
        fail(Failure::NotSent, e.what());
        return false;
      }
    }
    for (const auto until = Clock::now() + pause; Clock::now() < until;) {
      stillWaiting();
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

void Connection::fail(Failure f, std::string words, std::string state) {
  failure_ = f;
  words_ = withoutSecrets(std::move(words), settings_);
  state_ = std::move(state);
  if (f == Failure::Lost || f == Failure::NoAnswer || f == Failure::NotSent) conn_.reset();
}

bool Connection::flushed(Clock::time_point deadline) {
  for (int turns = 0; turns < 1000000; ++turns) {
    const int f = PQflush(conn_.get());
    if (f == 0) return true;
    if (f < 0) return false;
    if (!wait(POLLOUT | POLLIN, deadline)) return false;
    // An answer may come while the rest is sent: take it in so the server is not stopped.
    if (!PQconsumeInput(conn_.get())) return false;
  }
  return false;
}

Result Connection::next(Clock::time_point deadline, bool& timedOut) {
  timedOut = false;
  for (int turns = 0; turns < 1000000 && PQisBusy(conn_.get()); ++turns) {
    if (!wait(POLLIN, deadline)) {
      timedOut = true;
      return nullptr;
    }
    if (!PQconsumeInput(conn_.get())) break;
  }
  return Result(PQgetResult(conn_.get()));
}

Connection::Got Connection::take(Clock::time_point deadline, Result& r) {
  bool timedOut = false;
  r = next(deadline, timedOut);
  if (timedOut) {
    fail(Failure::NoAnswer,
         mdb::words(tr_("no answer within %s"), seconds(bounds_.answer).c_str()));
    return Got::Stop;
  }
  if (!r) {
    if (PQstatus(conn_.get()) == CONNECTION_OK) return Got::End;
    fail(Failure::Lost, firstLine(PQerrorMessage(conn_.get())));
    return Got::Stop;
  }
  if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) return Got::Result;
  // The first refusal is the one to tell; one that ends the session ends the exchange.
  const char* m = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
  const std::string words = m ? m : firstLine(PQresultErrorMessage(r.get()));
  if (endsSession(r.get())) {
    fail(Failure::Lost, words, sqlState(r.get()));
    return Got::Stop;
  }
  if (failure_ == Failure::None) fail(Failure::Refused, words, sqlState(r.get()));
  return Got::Result;
}

Statement Connection::transactionSettings() const {
  // No bound of the program's on a statement: the server's own setting holds.
  return {
      "SELECT set_config('lock_timeout', $1, true), set_config('statement_timeout', "
      "coalesce($2, current_setting('statement_timeout')), true), "
      "set_config('DateStyle', 'ISO, YMD', true), set_config('extra_float_digits', '3', true), "
      "set_config('bytea_output', 'hex', true)",
      {std::to_string(bounds_.lock.count()),
       bounds_.statement.count() > 0
           ? std::optional<std::string>(std::to_string(bounds_.statement.count()))
           : std::nullopt}};
}

std::vector<Result> Connection::exchange(const std::vector<Statement>& statements) {
  return exchange(statements, nullptr);
}

std::vector<Result> Connection::exchange(const std::vector<Statement>& statements,
                                         const std::function<void(const PGresult*)>& row) {
  const WaitEnd end{*this};
  failure_ = Failure::None;
  words_.clear();
  state_.clear();
  std::vector<Result> out(statements.size());
  const bool inBlock = inTransaction();
  if (!alive() && !connectAgain(inBlock)) return out;
  PGconn* c = conn_.get();
  if (!PQenterPipelineMode(c)) {
    fail(Failure::NotSent, firstLine(PQerrorMessage(c)));
    return out;
  }
  // The bounds and the text forms for this transaction only: nothing stays in the session.
  const Statement setup = transactionSettings();
  const char* setupValues[] = {setup.values[0] ? setup.values[0]->c_str() : nullptr,
                               setup.values[1] ? setup.values[1]->c_str() : nullptr};
  bool queued =
      PQsendQueryParams(c, setup.sql.c_str(), 2, nullptr, setupValues, nullptr, nullptr, 0) == 1;
  for (const Statement& s : statements) {
    if (!queued) break;
    std::vector<const char*> p;
    p.reserve(s.values.size());
    for (const auto& v : s.values) p.push_back(v ? v->c_str() : nullptr);
    queued = PQsendQueryParams(c, s.sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(),
                               nullptr, nullptr, 0) == 1;
  }
  if (!queued || PQpipelineSync(c) != 1) {
    fail(Failure::NotSent, firstLine(PQerrorMessage(c)));
    return out;
  }
  auto deadline = Clock::now() + bounds_.answer;
  if (!flushed(deadline)) {
    fail(Clock::now() >= deadline ? Failure::NoAnswer : Failure::Lost,
         firstLine(PQerrorMessage(c)));
    return out;
  }
  // Each statement's results up to its null, the setup's first; then the sync.
  for (std::size_t i = 0; i <= statements.size(); ++i) {
    const bool streamed = row && i == statements.size() && i > 0;
    if (streamed) PQsetSingleRowMode(c);
    for (long turns = 0; turns < (streamed ? 1L << 40 : 1000L); ++turns) {
      Result r;
      const Got got = take(deadline, r);
      if (got == Got::Stop) return out;
      if (got == Got::End) break;
      const ExecStatusType s = PQresultStatus(r.get());
      if (s == PGRES_SINGLE_TUPLE) {
        if (failure_ == Failure::None) row(r.get());
        deadline = Clock::now() + bounds_.answer;
      } else if (i > 0 && !out[i - 1] && (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK)) {
        out[i - 1] = std::move(r);
      }
    }
  }
  // A refusal here is the commit's at the sync (a deferred check): nothing of it holds.
  for (int turns = 0; turns < 1000; ++turns) {
    Result r;
    const Got got = take(deadline, r);
    if (got == Got::Stop) return out;
    if (got == Got::Result && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  PQexitPipelineMode(c);
  if (failure_ != Failure::None)
    for (auto& r : out) r.reset();  // rolled back: no result stands
  return out;
}

Result Connection::run(const Statement& s) {
  const WaitEnd end{*this};
  failure_ = Failure::None;
  words_.clear();
  state_.clear();
  const bool inBlock = inTransaction();
  if (!alive() && !connectAgain(inBlock)) return nullptr;
  PGconn* c = conn_.get();
  std::vector<const char*> p;
  for (const auto& v : s.values) p.push_back(v ? v->c_str() : nullptr);
  const bool sent = s.values.empty()
                        ? PQsendQuery(c, s.sql.c_str()) == 1
                        : PQsendQueryParams(c, s.sql.c_str(), static_cast<int>(p.size()), nullptr,
                                            p.data(), nullptr, nullptr, 0) == 1;
  if (!sent) {
    fail(Failure::NotSent, firstLine(PQerrorMessage(c)));
    return nullptr;
  }
  const auto deadline = Clock::now() + bounds_.answer;
  if (!flushed(deadline)) {
    fail(Failure::Lost, firstLine(PQerrorMessage(c)));
    return nullptr;
  }
  Result first;
  for (int turns = 0; turns < 100000; ++turns) {
    Result r;
    const Got got = take(deadline, r);
    if (got == Got::Stop) return nullptr;
    if (got == Got::End) break;
    if (PQresultStatus(r.get()) == PGRES_COPY_IN) return r;  // the caller sends the rows
    if (!first) first = std::move(r);
  }
  if (failure_ != Failure::None) return nullptr;
  if (!first) fail(Failure::Lost, firstLine(PQerrorMessage(c)));
  return first;
}

bool Connection::copyData(const std::string& data) {
  failure_ = Failure::None;
  if (!conn_) return false;
  const auto deadline = Clock::now() + bounds_.answer;
  for (int turns = 0; turns < 1000000; ++turns) {
    const int r = PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size()));
    if (r == 1) return flushed(deadline) || (fail(Failure::Lost, lastWords()), false);
    if (r < 0 || !wait(POLLOUT, deadline)) break;
  }
  fail(Failure::Lost, lastWords());
  return false;
}

Result Connection::copyEnd() {
  failure_ = Failure::None;
  if (!conn_) return nullptr;
  const auto deadline = Clock::now() + bounds_.answer;
  int r = 0;
  for (int turns = 0; turns < 1000000 && (r = PQputCopyEnd(conn_.get(), nullptr)) == 0; ++turns)
    if (!wait(POLLOUT, deadline)) break;
  if (r != 1 || !flushed(deadline)) {
    fail(Failure::Lost, lastWords());
    return nullptr;
  }
  // The server's refusal of the rows comes as a result, not as a failure: the caller says it.
  Result first;
  for (int turns = 0; turns < 1000; ++turns) {
    Result r;
    bool timedOut = false;
    r = next(deadline, timedOut);
    if (timedOut) {
      fail(Failure::NoAnswer,
           mdb::words(tr_("no answer within %s"), seconds(bounds_.answer).c_str()));
      return nullptr;
    }
    if (!r) break;
    if (!first) first = std::move(r);
  }
  return first;
}

std::string Connection::identifier(const std::string& name) {
  // The standard form: in double quotes, each one inside doubled (UTF-8 has no byte '"'
  // inside a character).
  std::string out = "\"";
  for (const char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

std::string Connection::lastWords() const {
  return withoutSecrets(
      firstLine(conn_ ? PQerrorMessage(conn_.get()) : tr_("the connection was lost")), settings_);
}

}  // namespace pgsource
