// A server restarted under a lesson: the save after it finds the session ended before
// anything was sent, and goes on a new connection, saved. On a server of the test's own,
// since it is restarted.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mdb/error.h"
#include "pgsource/connection.h"
#include "pgsource/source.h"
#include "server.h"

namespace {

bool pgServer(const QString& command, const QString& state, const QString& mode = {},
              int pause = 0) {
  QProcess p;
  QStringList args{QStringLiteral(PG_SERVER_SCRIPT), command, state};
  if (!mode.isEmpty()) args << mode << QString::number(pause);
  p.start(QStringLiteral("bash"), args);
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A server of its own, stopped and removed when the test ends.
struct OwnServer {
  QTemporaryDir dir;
  QString state = dir.filePath("state");
  bool up = pgServer("start", state);
  ~OwnServer() { pgServer("stop", state); }
  // As the program connects: the server's warnings reach it.
  std::string folder() const {
    QFile f(state);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed().toStdString();
  }
  std::string conninfo() const { return "host=" + folder() + " dbname=exam user=postgres"; }
  std::string value(const std::string& sql) const {
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(
        PQconnectdb((conninfo() + " options='-c client_min_messages=error'").c_str()), PQfinish);
    PGresult* r = PQexec(c.get(), sql.c_str());
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                          ? PQgetvalue(r, 0, 0)
                          : "<error> " + std::string(PQresultErrorMessage(r));
    PQclear(r);
    return out;
  }
};

// A restart that ends the sessions with a word (fast), and one that ends them as a crash
// would (immediate: the server warns and goes, and libpq keeps the connection's status
// until a command fails to be sent).
class Reconnect : public testing::TestWithParam<const char*> {};

TEST_P(Reconnect, AfterARestartTheNextSaveGoesOnANewConnection) {
  OwnServer server;
  ASSERT_TRUE(server.up);
  ASSERT_EQ(server.value("CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, question "
                         "varchar(255)); INSERT INTO \"123\" VALUES (1, 'q1'), (2, 'q2'); "
                         "SELECT 1"),
            "1");
  auto db = pgsource::serverSource(server.conninfo());
  auto set = db->openQuery("select * from 123");
  const auto question = static_cast<std::size_t>(set->findColumn("question"));
  set->update({{question, mdb::Value("before")}});
  // The test server commits without waiting on the disk: made lasting before a crash.
  ASSERT_EQ(server.value("CHECKPOINT; SELECT 1"), "1");

  ASSERT_TRUE(pgServer("restart", server.state, GetParam()));
  // The server closed the session before this save was sent: it goes on a new connection.
  set->update({{question, mdb::Value("after")}});
  set->moveTo(1);
  set->update({{question, mdb::Value("second")}});
  EXPECT_EQ(server.value("SELECT string_agg(question, ',' ORDER BY \"ID\") FROM \"123\""),
            "after,second");
}

INSTANTIATE_TEST_SUITE_P(Modes, Reconnect, testing::Values("fast", "immediate"));

// A save made while the server is down (a crash and its restart): nothing could be sent, so
// the new session is tried again within the connect bound; a server back within it gets the
// save, one that is not is a save not saved, said within the bound.
TEST(Reconnect, ASaveWhileTheServerIsDownWaitsForItWithinTheConnectBound) {
  OwnServer server;
  ASSERT_TRUE(server.up);
  ASSERT_EQ(server.value("CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, question "
                         "varchar(255)); INSERT INTO \"123\" VALUES (1, 'q1'); SELECT 1"),
            "1");
  const struct {
    int down;  // seconds the server is down
    bool saved;
  } cases[] = {{1, true}, {8, false}};
  auto db = pgsource::serverSource(server.conninfo() + " connect_timeout=5");
  auto set = db->openQuery("select * from 123");
  const auto question = static_cast<std::size_t>(set->findColumn("question"));
  std::string stored = "q1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.down);
    set->update({{question, mdb::Value(stored = "before " + std::to_string(c.down))}});
    ASSERT_EQ(server.value("CHECKPOINT; SELECT 1"), "1");
    std::thread restart(
        [&] { EXPECT_TRUE(pgServer("restart", server.state, "immediate", c.down)); });
    for (int i = 0; i < 200 && server.value("SELECT 1") == "1"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string during = "while down " + std::to_string(c.down);
    try {
      set->update({{question, mdb::Value(during)}});
      EXPECT_TRUE(c.saved) << "reported saved";
      stored = during;
    } catch (const mdb::Error& e) {
      EXPECT_FALSE(c.saved) << e.what();
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ConnectionLost) << e.what();
      EXPECT_NE(std::string(e.what()).find("not saved"), std::string::npos) << e.what();
    }
    restart.join();
    EXPECT_EQ(server.value("SELECT question FROM \"123\""), stored);
  }
}

// A session ended inside a transaction block (BEGIN sent, no COMMIT yet): the block's work
// is gone with it, so what follows is not run in a new session as if it were still open.
TEST(Reconnect, ASessionEndedInsideATransactionIsNotMadeAgainUnderIt) {
  OwnServer server;
  ASSERT_TRUE(server.up);
  ASSERT_EQ(server.value("CREATE TABLE t (n integer); SELECT 1"), "1");
  pgsource::Connection c(server.conninfo());
  ASSERT_TRUE(c.run("BEGIN"));
  ASSERT_TRUE(c.run("INSERT INTO t VALUES (1)"));
  const std::string pid = PQgetvalue(c.run("SELECT pg_backend_pid()").get(), 0, 0);
  ASSERT_EQ(server.value("SELECT pg_terminate_backend(" + pid + ")"), "t");
  for (int i = 0;
       i < 100 && server.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(c.run("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(c.failure(), pgsource::Failure::NotSent);
  c.run("COMMIT");  // a new session's: nothing of the block's is left to commit
  EXPECT_EQ(server.value("SELECT count(*) FROM t"), "0");
  // Outside a block the next statement goes on a new session.
  EXPECT_TRUE(c.run("INSERT INTO t VALUES (3)"));
  EXPECT_EQ(server.value("SELECT count(*) FROM t"), "1");
}

// A cluster's standby first in the list (a server started in recovery): with
// target_session_attrs=read-write the connection passes it by and is made with the
// primary (the suite's server), as a save needs.
TEST(Hosts, AStandbyFirstIsPassedByForReadWrite) {
  OwnServer standby;
  ASSERT_TRUE(standby.up);
  QFile signal(QString::fromStdString(standby.folder() + "/data/standby.signal"));
  ASSERT_TRUE(signal.open(QIODevice::WriteOnly));
  signal.close();
  ASSERT_TRUE(pgServer("restart", standby.state));
  ASSERT_EQ(standby.value("SELECT pg_is_in_recovery()"), "t");
  const std::string primary = pgtest::socketFolder();
  try {
    pgsource::Connection conn("host=" + standby.folder() + "," + primary +
                              " dbname=exam user=postgres connect_timeout=2 "
                              "target_session_attrs=read-write");
    const auto r = conn.run(pgsource::Statement{
        "SELECT current_setting('unix_socket_directories'), pg_is_in_recovery()"});
    ASSERT_TRUE(r);
    EXPECT_EQ(PQgetvalue(r.get(), 0, 0), primary);
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 1), "f");
  } catch (const mdb::Error& e) {
    ADD_FAILURE() << e.what();
  }
  // The standby alone: refused in plain words, not taken for the primary.
  try {
    pgsource::Connection conn("host=" + standby.folder() + "," + standby.folder() +
                              " dbname=exam user=postgres connect_timeout=2 "
                              "target_session_attrs=read-write");
    ADD_FAILURE() << "a standby taken for read-write";
  } catch (const mdb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }
}

}  // namespace
