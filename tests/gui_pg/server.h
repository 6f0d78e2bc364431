#pragma once
// The test server (pg-server) from a test: an administrator's connection, and a schema of
// the test's own in the database "exam", so that tests running side by side share the
// server and nothing else; and examdb run on a fixture's copy or on that schema.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

namespace pgtest {

// The folder of the server's socket, as pg-server start wrote it.
inline std::string socketFolder() {
  QFile f(qEnvironmentVariable("EXAM_TEST_PG_STATE"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed().toStdString();
}

struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};

class Admin {
 public:
  Admin()
      : conn_(PQconnectdb(("host=" + socketFolder() +
                           " dbname=exam user=postgres options='-c client_min_messages=warning'")
                              .c_str())) {
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw std::runtime_error("the test server is not running: " +
                               std::string(PQerrorMessage(conn_.get())));
  }
  // Runs `sql`; fails the test when the server refuses it.
  void run(const std::string& sql) {
    PGresult* r = PQexec(conn_.get(), sql.c_str());
    const auto s = PQresultStatus(r);
    EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
  }
  // Runs a COPY ... FROM STDIN with `data`; fails the test when the server refuses it.
  void copyIn(const std::string& sql, const std::string& data) {
    PGresult* r = PQexec(conn_.get(), sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COPY_IN) << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
    EXPECT_EQ(PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(PQputCopyEnd(conn_.get(), nullptr), 1);
    r = PQgetResult(conn_.get());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    while ((r = PQgetResult(conn_.get())) != nullptr) PQclear(r);
  }
  // The first column of the first row of `sql` ("<null>" for a null, "<none>" for none).
  std::string value(const std::string& sql) {
    PGresult* r = PQexec(conn_.get(), sql.c_str());
    std::string out = PQresultStatus(r) != PGRES_TUPLES_OK
                          ? "<error> " + std::string(PQresultErrorMessage(r))
                      : PQntuples(r) == 0    ? "<none>"
                      : PQgetisnull(r, 0, 0) ? "<null>"
                                             : PQgetvalue(r, 0, 0);
    PQclear(r);
    return out;
  }

 private:
  std::unique_ptr<PGconn, ConnFree> conn_;
};

// A schema named after the running test, made afresh, and the libpq connection string of
// a session that finds its tables first (search_path), as `user`.
class Schema {
 public:
  Schema() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Short and plain: a name past 63 bytes would be cut by the server.
    const std::string full = std::string(info->test_suite_name()) + "." + info->name();
    name_ = "t_" + std::to_string(std::hash<std::string>{}(full) % 1000000000000ULL);
    admin.run("DROP SCHEMA IF EXISTS " + name_ + " CASCADE; CREATE SCHEMA " + name_ +
              "; SET search_path = " + name_);
  }
  const std::string& name() const { return name_; }
  // A session of the components: the server, this schema first, named for pg_stat_activity.
  std::string conninfo(const std::string& user = "postgres") const {
    return "host=" + socketFolder() + " dbname=exam user=" + user + " application_name=" + name_ +
           " options='-c search_path=" + name_ + "'";
  }
  // The question bank's table "123" with three rows, Chinese text among them.
  void questions() {
    admin.run(
        "CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, question varchar(255), a varchar(255), "
        "b varchar(255), c varchar(255), d varchar(255), answer varchar(255));"
        "INSERT INTO \"123\" VALUES (1, '中国的首都是哪里？', '北京', '上海', '广州', '深圳', 'A'),"
        "(2, 'Two plus two?', '3', '4', '5', NULL, 'B'), (3, 'Last', 'w', 'x', 'y', 'z', 'C')");
  }
  Admin admin;

 private:
  std::string name_;
};

// examdb's answer: exit code, then stdout and stderr.
inline std::tuple<int, QString, QString> examdb(
    const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(EXAMDB_PATH), args);
  if (!p.waitForFinished(60000)) return {-1, {}, {}};
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// A fixture copied into `dir`, writable.
inline QString copyOf(const QTemporaryDir& dir, const char* fixture) {
  const QString to = dir.filePath(QFileInfo(QString::fromLatin1(fixture)).fileName());
  QFile::copy(QStringLiteral(EXAM_FIXTURES "/") + fixture, to);
  QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
  return to;
}

}  // namespace pgtest
