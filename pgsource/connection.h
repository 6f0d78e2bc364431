#pragma once
// One connection to the server, every exchange bounded. libpq's asynchronous calls and
// poll() keep a deadline on each: a server that stops answering (stopped, cut off, its
// machine gone) is given up when the deadline passes, whatever the network does, and the
// caller learns whether anything had been sent. Statements go in pipelines, so a save or
// a table's reading is one round trip; the server-side bounds go with each as
// transaction-local settings (set_config(..., true)), so that they hold behind a
// transaction pooler and no session state is kept.

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgsource/settings.h"

namespace pgsource {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// How long the server and the program wait. A save waiting for a row another session
// holds is refused after `lock`, as over a share; a statement runs at most `statement`;
// an exchange gets its answer within `answer` or the connection is given up. A zero
// `statement` leaves the server's own setting.
struct Bounds {
  std::chrono::milliseconds lock{30000};
  std::chrono::milliseconds statement{32000};
  std::chrono::milliseconds answer{35000};
};

struct Statement {
  std::string sql;
  std::vector<std::optional<std::string>> values = {};  // $1, $2...: text form, or null
};

// Why an exchange failed, for a caller that says what became of its work.
enum class Failure {
  None,
  Refused,   // the server answered with an error; the session goes on
  NotSent,   // the connection was gone before anything was sent
  Lost,      // sent, and the connection went before the answer
  NoAnswer,  // sent, and no answer within the bound: the connection is given up
};

class Connection {
 public:
  // Connects within the setting's connect_timeout (each host). Throws mdb::Error
  // (ConnectionLost, or Refused for a setting libpq cannot read) in plain words.
  Connection(const std::string& setting, Bounds bounds = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Called with false about every 50 ms while the program waits for the server (a window
  // repaints), and once with true when an exchange that waited so has its answer.
  void setWhileWaiting(std::function<void(bool done)> f) { whileWaiting_ = std::move(f); }

  // The connection is open and the server has not closed it meanwhile (read without
  // sending anything). False makes the next exchange connect anew.
  bool alive();
  // Connects again. Throws as the constructor.
  void reconnect();

  // Sends the statements at once, in one pipeline with the bounds and the text forms
  // (DateStyle ISO, bytea hex) set for its transaction, and gathers one result each
  // (a null Result for one that did not run). The statements run in one transaction,
  // committed at its end unless one fails.
  std::vector<Result> exchange(const std::vector<Statement>& statements);
  // The same, the last statement's rows handed to `row` one at a time as they come (its
  // Result then holds none); the bound on an answer runs afresh with each row.
  std::vector<Result> exchange(const std::vector<Statement>& statements,
                               const std::function<void(const PGresult*)>& row);
  Failure failure() const { return failure_; }
  // The words of the last failure (the server's, or libpq's), without secrets.
  std::string failureWords() const { return words_; }
  // The server's SQLSTATE of the last refusal, else empty.
  const std::string& failureState() const { return state_; }

  // One statement as its own exchange, outside a pipeline (COPY, a long transaction of
  // examdb's): bounded as exchange(), no transaction of its own. Null when it failed.
  Result run(const Statement& statement);
  Result run(const std::string& sql) { return run(Statement{sql}); }
  // COPY ... FROM STDIN after run() started it: data, then the end. Bounded.
  bool copyData(const std::string& data);
  Result copyEnd();

  // The bounds and text forms exchange() sets for its transaction, as one statement
  // (set_config(..., true)): for a transaction of the caller's own, begun by run().
  Statement transactionSettings() const;

  // A name quoted as an identifier, in the standard form.
  static std::string identifier(const std::string& name);
  // libpq's last words on this connection, without secrets.
  std::string lastWords() const;

  // Sessions made so far: a description learnt in one is not taken for another's.
  int sessions() const { return sessions_; }
  PGconn* get() const { return conn_.get(); }
  const Bounds& bounds() const { return bounds_; }
  const Settings& settings() const { return settings_; }

 private:
  struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  void connect();
  // Before an exchange whose session has ended: connects anew, trying again within the
  // connect bound while the server cannot be reached; false (NotSent noted) when it fails,
  // or at once when the session ended inside a transaction block (`inBlock`).
  bool connectAgain(bool inBlock);
  // The session is inside a transaction block (BEGIN without its end), as last heard.
  bool inTransaction() const;
  // Tells whileWaiting_ the program still waits (a window repaints).
  void stillWaiting();
  bool wait(short events, std::chrono::steady_clock::time_point deadline);
  bool flushed(std::chrono::steady_clock::time_point deadline);
  Result next(std::chrono::steady_clock::time_point deadline, bool& timedOut);
  // The next result into `r`: Result, the End of a statement's, or Stop (the failure noted).
  enum class Got { Result, End, Stop };
  Got take(std::chrono::steady_clock::time_point deadline, Result& r);
  void fail(Failure f, std::string words, std::string state = {});

  Settings settings_;
  Bounds bounds_;
  std::unique_ptr<PGconn, ConnFree> conn_;
  std::function<void(bool)> whileWaiting_;
  bool waited_ = false;
  bool ended_ = false;          // the server said it ends the session
  bool passwordAsked_ = false;  // the last connection's making failed for want of a password
  struct WaitEnd {
    Connection& c;
    ~WaitEnd() {
      if (c.waited_ && c.whileWaiting_) c.whileWaiting_(true);
      c.waited_ = false;
    }
  };
  Failure failure_ = Failure::None;
  std::string words_;
  std::string state_;
  int sessions_ = 0;
};

// The first line of libpq's or the server's words, without "connection to server ...
// failed: " where the server's own words follow, and without a full stop at the end.
std::string firstLine(const char* message);

}  // namespace pgsource
