#pragma once
// examdb's side of the server provider (pgsource/): its bounds, and the connection of a
// conversion, whose refusals become the command's sentences.

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mdb/words.h"
#include "pgsource/connection.h"
#include "pgsource/tables.h"
#include "pgsource/types.h"

namespace examdb {

using pgsource::Result;
using pgsource::ServerColumn;
using pgsource::ServerTable;

// A teacher's command waits for a row lock as the window does, gives a statement (a
// large COPY) as long as the server's settings allow, and an answer at most 2 minutes.
inline const pgsource::Bounds kServerBounds{std::chrono::seconds(30), std::chrono::milliseconds(0),
                                            std::chrono::seconds(120)};

class Server {
 public:
  explicit Server(const std::string& setting) : connection_(setting, kServerBounds) {}
  void run(const std::string& sql, const std::vector<std::optional<std::string>>& values = {}) {
    if (!connection_.run({sql, values})) fail();
  }
  static std::string quote(const std::string& name) {
    return pgsource::Connection::identifier(name);
  }
  // The rows of `sql`, its values as parameters, in text form.
  Result query(const std::string& sql, const std::vector<std::optional<std::string>>& values = {}) {
    auto r = connection_.exchange({{sql, values}});
    if (!r[0])
      throw std::runtime_error(
          mdb::words(tr_("The database server could not be read: %s."), words().c_str()));
    return std::move(r[0]);
  }
  // The table as a bank would hold it; false when the server has none so named.
  bool find(const std::string& name, ServerTable& table) {
    const auto r = connection_.exchange(pgsource::describing(name));
    if (connection_.failure() != pgsource::Failure::None)
      throw std::runtime_error(
          mdb::words(tr_("The database server could not be read: %s."), words().c_str()));
    return pgsource::describe(r, table);
  }
  void copyStart(const std::string& sql) {
    Result r = connection_.run(sql);
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) fail();
  }
  void copyData(const std::string& data) {
    if (!connection_.copyData(data)) fail();
  }
  // The end of the rows; the server's refusal, else null.
  Result copyEnd() { return connection_.copyEnd(); }
  std::string words() const {
    return connection_.failure() == pgsource::Failure::NoAnswer
               ? tr_("it gave no answer within 120 seconds")
               : connection_.failureWords();
  }
  pgsource::Connection& connection() { return connection_; }

 private:
  // A statement the server refused, in the conversion's words.
  [[noreturn]] void fail() {
    throw std::runtime_error(
        mdb::words(tr_("The database server refused the conversion, and nothing was made: %s"),
                   words().c_str()));
  }
  pgsource::Connection connection_;
};

}  // namespace examdb
