#pragma once
// The PostgreSQL provider under the ADO components, through libpq. A table is read whole
// at opening into a static snapshot (an mdb::Recordset, as over an Access file); a change
// is written back one row at a time, optimistically: the server itself checks that the row
// still holds every value that was read, and a row another program changed meanwhile is
// refused with the sentence Jet gives. Every failure is an mdb::Error with a kind and a
// plain sentence, so the components report it as they report the file's.

#include <memory>
#include <string>
#include <string_view>

#include "mdb/recordset.h"

namespace kit {

class ServerConnection;

class ServerDatabase : public std::enable_shared_from_this<ServerDatabase> {
 public:
  // `conninfo` is a libpq connection string or URI ("service=exam", "host=db
  // dbname=exam sslmode=verify-full"), handed to libpq unchanged: credentials come from
  // libpq's own files (pg_service.conf, ~/.pgpass, certificates) or a peer login. Waits
  // at most the conninfo's connect_timeout, else 10 seconds.
  static std::shared_ptr<ServerDatabase> open(const std::string& conninfo);
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  // Every row of the table, found by name as Jet finds it (without regard to case when
  // no name matches exactly), in the order of its primary key.
  std::unique_ptr<mdb::Recordset> openTable(std::string_view name);
  // The same for "select * from <name>" (the name bare, [bracketed], `quoted` or
  // "quoted"); any other command is refused as the file's engine refuses it.
  std::unique_ptr<mdb::Recordset> openQuery(std::string_view commandText);

  ServerConnection& connection() { return *connection_; }

 private:
  explicit ServerDatabase(std::unique_ptr<ServerConnection> c);
  std::unique_ptr<ServerConnection> connection_;
};

}  // namespace kit
