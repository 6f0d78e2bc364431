// The ADO components over a real PostgreSQL server: the table read whole at opening,
// moves as over a file, one row written back at a time, a row changed by another program
// refused by the server's own check with Jet's sentence, and every failure in plain words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include "kit/ado.h"
#include "kit/application.h"
#include "kit/errors.h"
#include "kit/module.h"
#include "server.h"

namespace {

// "Provider=PostgreSQL;Data Source=<conninfo>", the conninfo quoted (it holds blanks and
// quotes of its own).
QString serverString(const std::string& conninfo) {
  QString c = QString::fromStdString(conninfo);
  c.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"").arg(c);
}

// The exam client's data module with the connection string, table and command given.
QByteArray dataModule(const QString& connection, const QString& table = "123",
                      const QString& sql = "select * from 123") {
  QString c = connection;
  c.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
      .replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QStringLiteral(
             R"({"class": "Tdm2", "name": "dm2", "properties": [["OldCreateOrder", true]],
    "components": [
      {"class": "TADOConnection", "name": "ADOConnection1", "properties": [
        ["Connected", true], ["ConnectionString", "%1"],
        ["LoginPrompt", false], ["Mode", "cmShareDenyNone"], ["Provider", "Microsoft.Jet.OLEDB.4.0"]]},
      {"class": "TADOTable", "name": "ADOTable1", "properties": [
        ["Active", true], ["Connection", "ADOConnection1"], ["CursorType", "ctStatic"],
        ["TableName", "%2"]]},
      {"class": "TADOQuery", "name": "ADOQuery1", "properties": [
        ["Active", true], ["Connection", "ADOConnection1"], ["CursorType", "ctStatic"],
        ["Parameters", []], ["SQL", ["%3"]]]}]})")
      .arg(c, table, sql)
      .toUtf8();
}

const QString kConflict = QStringLiteral(
    "Row cannot be located for updating. Some values may have been changed since it was last "
    "read");

class Server : public testing::Test {
 protected:
  ~Server() override { kit::TADOConnection::setServerInPlaceOfFiles({}); }

  kit::TModule* load(const QByteArray& description) {
    return app.createModule([&](kit::TApplication* a) -> kit::TModule* {
      auto* m = new kit::TDataModule(a);
      m->setDescription(description);
      return m;
    });
  }
  kit::TModule* loadServer(const std::string& user = "postgres") {
    return load(dataModule(serverString(db.conninfo(user))));
  }
  static kit::TADOQuery* query(kit::TModule* m) {
    return qobject_cast<kit::TADOQuery*>(m->findComponent("ADOQuery1"));
  }
  static QString text(kit::TADOQuery* q, const char* field) {
    return q->fieldByName(QString::fromLatin1(field))->asString();
  }
  // Edits `field` of the current row and posts; the provider's failure text, or "" when
  // the row was written.
  static QString post(kit::TADOQuery* q, const char* field, const QString& value) {
    try {
      q->edit();
      q->fieldByName(QString::fromLatin1(field))->setAsString(value);
      q->post();
      return {};
    } catch (const kit::EADOError& e) {
      return QString::fromUtf8(e.what());
    }
  }
  // The pid of the components' session on the server.
  std::string sessionPid() {
    return db.admin.value("SELECT pid FROM pg_stat_activity WHERE application_name = '" +
                          db.name() + "'");
  }
  // Ends the components' session and waits (5 s at most) until its process is gone.
  void endSession() {
    const std::string pid = sessionPid();
    db.admin.run("SELECT pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 100 && db.admin.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                              pid) != "0";
         ++i)
      QThread::msleep(50);
  }

  pgtest::Schema db;
  kit::TApplication app;
  kit::ReportRecorder reports{app};
};

TEST_F(Server, OpeningReadsTheWholeTableAndMovesAsOverAFile) {
  db.questions();
  kit::TModule* m = loadServer();
  ASSERT_TRUE(reports.messages().isEmpty()) << reports.messages().join(" | ").toStdString();
  auto* q = query(m);
  ASSERT_TRUE(q->active());
  EXPECT_TRUE(qobject_cast<kit::TADOTable*>(m->findComponent("ADOTable1"))->active());
  EXPECT_EQ(q->recordCount(), 3);
  EXPECT_TRUE(q->bof());
  EXPECT_FALSE(q->eof());
  EXPECT_EQ(text(q, "question"), QStringLiteral("中国的首都是哪里？"));
  EXPECT_EQ(text(q, "A"), QStringLiteral("北京"));
  kit::TField* question = q->fieldByName("question");
  EXPECT_STREQ(question->metaObject()->className(), "kit::TWideStringField");
  EXPECT_EQ(question->size(), 255);
  EXPECT_STREQ(q->fieldByName("id")->metaObject()->className(), "kit::TIntegerField");

  // Read whole: rows the server loses or gains later are not seen.
  db.admin.run("DELETE FROM \"123\" WHERE \"ID\" = 2; INSERT INTO \"123\" (\"ID\") VALUES (4)");
  q->next();
  EXPECT_FALSE(q->bof());
  EXPECT_EQ(text(q, "question"), "Two plus two?");
  EXPECT_EQ(text(q, "d"), "");
  q->next();
  EXPECT_EQ(text(q, "question"), "Last");
  EXPECT_FALSE(q->eof());
  q->next();
  EXPECT_TRUE(q->eof());
  EXPECT_EQ(text(q, "question"), "Last");
  q->prior();
  q->prior();
  EXPECT_FALSE(q->bof());
  q->prior();
  EXPECT_TRUE(q->bof());
  EXPECT_EQ(text(q, "ID"), "1");
}

TEST_F(Server, TheStoredJetConnectionOpensTheServerWhenTheProgramSaysSo) {
  db.questions();
  const QString stored =
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=chose.mdb;Persist Security Info=False";
  QTemporaryDir empty;  // no chose.mdb here: the file is not what opens
  const QString was = QDir::currentPath();
  QDir::setCurrent(empty.path());
  // As a school sets it: a service of libpq's service file names the server.
  QTemporaryFile services;
  ASSERT_TRUE(services.open());
  const std::string section = "[exam]\nhost=" + pgtest::socketFolder() +
                              "\ndbname=exam\nuser=postgres\napplication_name=" + db.name() +
                              "\noptions=-c search_path=" + db.name() + "\n";
  services.write(section.c_str());
  services.close();
  qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
  kit::TADOConnection::setServerInPlaceOfFiles(QStringLiteral("service=exam"));
  kit::TModule* m = load(dataModule(stored));
  qputenv("PGSERVICEFILE", "/nonexistent/pg_service.conf");
  QDir::setCurrent(was);
  ASSERT_TRUE(reports.messages().isEmpty()) << reports.messages().join(" | ").toStdString();
  EXPECT_EQ(text(query(m), "question"), QStringLiteral("中国的首都是哪里？"));
  EXPECT_EQ(query(m)->recordCount(), 3);
  delete m;

  // Without the setting the file is what opens, as before: here it is missing.
  kit::TADOConnection::setServerInPlaceOfFiles({});
  reports.clear();
  QDir::setCurrent(empty.path());
  load(dataModule(stored));
  QDir::setCurrent(was);
  ASSERT_EQ(reports.messages().size(), 3);
  EXPECT_TRUE(reports.messages()[0].contains("chose.mdb")) << reports.messages()[0].toStdString();
}

TEST_F(Server, APostWritesOneRowAndTheNextMovePostsTheEdit) {
  db.questions();
  auto* q = query(loadServer());
  ASSERT_TRUE(q->active());
  q->edit();
  q->fieldByName("question")->setAsString(QStringLiteral("改过的题目"));
  q->next();  // settles the edit: posts it, then moves
  EXPECT_EQ(q->state(), kit::DataSetState::Browse);
  EXPECT_EQ(text(q, "ID"), "2");
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "改过的题目");
  EXPECT_EQ(db.admin.value("SELECT a FROM \"123\" WHERE \"ID\" = 1"), "北京");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM \"123\" WHERE question = 'Two plus two?'"), "1");
  // A null stays null where nothing was assigned; a value is written where one was.
  EXPECT_EQ(post(q, "d", "6"), "");
  EXPECT_EQ(db.admin.value("SELECT d FROM \"123\" WHERE \"ID\" = 2"), "6");
  // The snapshot row holds what was written, and a second save of it is no conflict.
  q->prior();
  EXPECT_EQ(text(q, "question"), QStringLiteral("改过的题目"));
  EXPECT_EQ(post(q, "b", QStringLiteral("南京")), "");
  EXPECT_EQ(db.admin.value("SELECT b || question FROM \"123\" WHERE \"ID\" = 1"), "南京改过的题目");
  // An edit with nothing assigned writes nothing.
  db.admin.run("UPDATE \"123\" SET c = 'theirs' WHERE \"ID\" = 1");
  q->edit();
  q->next();
  EXPECT_EQ(db.admin.value("SELECT c FROM \"123\" WHERE \"ID\" = 1"), "theirs");
}

TEST_F(Server, ARowChangedOrRemovedByAnotherProgramIsRefusedWithJetsSentence) {
  db.questions();
  auto* q = query(loadServer());
  ASSERT_TRUE(q->active());
  // Another PC changes a column the student does not touch: the server's check still sees
  // that the row is not the one read.
  db.admin.run("UPDATE \"123\" SET answer = 'D' WHERE \"ID\" = 1");
  EXPECT_EQ(post(q, "question", "mine"), kConflict);
  EXPECT_EQ(q->state(), kit::DataSetState::Edit);
  EXPECT_TRUE(q->modified());
  EXPECT_EQ(text(q, "question"), "mine");
  EXPECT_EQ(db.admin.value("SELECT question || answer FROM \"123\" WHERE \"ID\" = 1"),
            "中国的首都是哪里？D");
  // The next move tries again, and is refused again: nothing moves.
  try {
    q->next();
    ADD_FAILURE() << "moved";
  } catch (const kit::EADOError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), kConflict);
  }
  EXPECT_EQ(text(q, "ID"), "1");
  q->cancel();
  q->next();
  // A row removed, and a null made a value, are changes too.
  db.admin.run("DELETE FROM \"123\" WHERE \"ID\" = 3; UPDATE \"123\" SET d = '5' WHERE \"ID\" = 2");
  EXPECT_EQ(post(q, "question", "mine"), kConflict);
  q->cancel();
  q->next();
  EXPECT_EQ(post(q, "question", "mine"), kConflict);
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM \"123\""), "2");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM \"123\" WHERE question = 'mine'"), "0");
}

TEST_F(Server, EveryKindOfColumnReadsAndIsComparedWithoutAFalseConflict) {
  db.admin.run(
      "CREATE TABLE \"123\" (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, question text, "
      "flag boolean, small smallint, price numeric(10,2), ratio double precision, "
      "tenth real, day date, at timestamp, stamp timestamptz, code char(5), data bytea, "
      "doc json, spot point, twice integer GENERATED ALWAYS AS (small * 2) STORED);"
      "INSERT INTO \"123\" (question, flag, small, price, ratio, tenth, day, at, stamp, code, "
      "data, doc, spot) VALUES ('q', true, -3, 12.30, 0.1, 0.1, '2024-02-29', "
      "'2024-02-29 13:45:30.123456', '2024-02-29 13:45:30+05', 'ab', '\\x00ff', "
      "'{\"k\": [1, 2]}', '(1.5,2)'), (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL)");
  auto* q = query(loadServer());
  ASSERT_TRUE(q->active()) << reports.messages().join(" | ").toStdString();
  const std::vector<std::pair<const char*, const char*>> kinds = {
      {"id", "kit::TBCDField"},         {"question", "kit::TMemoField"},
      {"flag", "kit::TBooleanField"},   {"small", "kit::TSmallintField"},
      {"ratio", "kit::TFloatField"},    {"tenth", "kit::TFloatField"},
      {"day", "kit::TDateTimeField"},   {"at", "kit::TDateTimeField"},
      {"code", "kit::TWideStringField"}};
  for (const auto& [name, kind] : kinds)
    EXPECT_STREQ(q->fieldByName(name)->metaObject()->className(), kind) << name;
  EXPECT_EQ(text(q, "ratio"), "0.1");
  EXPECT_EQ(text(q, "tenth"), "0.1");
  EXPECT_EQ(text(q, "small"), "-3");
  EXPECT_EQ(text(q, "code"), "ab   ");
  EXPECT_EQ(text(q, "twice"), "-6");
  EXPECT_TRUE(q->fieldByName("id")->readOnly());
  EXPECT_TRUE(q->fieldByName("twice")->readOnly());
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(post(q, "question", QStringLiteral("第%1行").arg(row)), "") << row;
    q->next();
  }
  EXPECT_EQ(db.admin.value("SELECT string_agg(question, ',' ORDER BY id) FROM \"123\""),
            "第0行,第1行");
  // Values written back in their own kinds.
  q->first();
  EXPECT_EQ(post(q, "flag", "False"), "");
  EXPECT_EQ(post(q, "small", "7"), "");
  EXPECT_EQ(db.admin.value("SELECT flag::text || twice FROM \"123\" WHERE id = 1"), "false14");
}

TEST_F(Server, AnEditOnAnEmptyTableInsertsTheRow) {
  db.admin.run("CREATE TABLE \"123\" (\"ID\" serial PRIMARY KEY, question varchar(255))");
  auto* q = query(loadServer());
  ASSERT_TRUE(q->active());
  EXPECT_TRUE(q->bof() && q->eof());
  q->edit();
  EXPECT_EQ(q->state(), kit::DataSetState::Insert);
  q->fieldByName("question")->setAsString(QStringLiteral("新题"));
  q->post();
  EXPECT_EQ(text(q, "ID"), "1");
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\""), "新题");
}

// Each failure to open, in plain words, as often as over a file: three reports when the
// server cannot be used, two when the table is missing.
TEST_F(Server, FailuresToOpenAreReportedInPlainWords) {
  db.questions();
  QTemporaryDir nobodyThere;
  const std::string other = db.name() + "_empty";
  db.admin.run("DROP SCHEMA IF EXISTS " + other + "; CREATE SCHEMA " + other);
  struct Case {
    const char* what;
    std::string conninfo;
    qsizetype reports;
    const char* begins;
  };
  const std::string outsider = db.name() + "_outsider";
  db.admin.run("DROP ROLE IF EXISTS " + outsider + "; CREATE ROLE " + outsider +
               " LOGIN; GRANT USAGE ON SCHEMA " + db.name() + " TO " + outsider);
  std::string empty = db.conninfo();
  empty.replace(empty.find("search_path=" + db.name()), 12 + db.name().size(),
                "search_path=" + other);
  const Case cases[] = {
      {"no server", "host=" + nobodyThere.path().toStdString() + " dbname=exam", 3,
       "The database server cannot be reached: connection to server on socket"},
      {"login refused", db.conninfo("stranger"), 3,
       "The database server refused the login: pg_hba.conf rejects connection"},
      {"no password", db.conninfo("pwuser"), 3, "The database server asks for a password"},
      {"no such database", "host=" + pgtest::socketFolder() + " dbname=nosuch user=postgres", 3,
       "The database server refused the login: database \"nosuch\" does not exist"},
      {"no such service", "service=nosuch", 3,
       "The database server cannot be reached: service file"},
      {"not a setting", "host=x = y", 3, "The database setting cannot be used: "},
      {"no table 123", empty, 2, "Could not find the input table or query '123'. Make sure"},
      {"no right to read", db.conninfo(outsider), 2,
       "The database server does not let this login read the table '123': permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    kit::TModule* m = load(dataModule(serverString(c.conninfo)));
    ASSERT_EQ(reports.messages().size(), c.reports)
        << c.what << ": " << reports.messages().join(" | ").toStdString();
    for (const QString& r : reports.messages()) {
      EXPECT_TRUE(r.startsWith(QString::fromUtf8(c.begins))) << r.toStdString();
      EXPECT_FALSE(r.endsWith('.')) << c.what;
    }
    EXPECT_EQ(reports.classNames()[0], "EADOError") << c.what;
    EXPECT_FALSE(query(m)->active()) << c.what;
    delete m;
  }
  db.admin.run("DROP OWNED BY " + outsider + "; DROP ROLE " + outsider);
}

// A silent server (here a socket that takes the connection and never answers) is given up
// after the setting's connect_timeout, in plain words.
TEST_F(Server, AServerThatNeverAnswersIsGivenUpAfterItsTimeout) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  kit::TADOConnection conn;
  conn.setConnectionString(
      serverString("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                   " dbname=exam connect_timeout=2 sslmode=disable"));
  const auto start = std::chrono::steady_clock::now();
  try {
    conn.open();
    ADD_FAILURE() << "connected";
  } catch (const kit::EADOError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "The database server cannot be reached: no answer within 2 seconds");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_FALSE(conn.connected());
  ::close(listener);
}

TEST_F(Server, ATableWithoutAPrimaryKeyOpensReadOnly) {
  db.admin.run("CREATE TABLE \"123\" (question text); INSERT INTO \"123\" VALUES ('q')");
  auto* q = query(loadServer());
  ASSERT_TRUE(q->active());
  EXPECT_FALSE(q->canModify());
  try {
    q->edit();
    ADD_FAILURE() << "edited";
  } catch (const kit::EDatabaseError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "ADOQuery1: Cannot modify a read-only dataset");
  }
  EXPECT_EQ(q->state(), kit::DataSetState::Browse);
}

TEST_F(Server, ARefusedSaveKeepsTheEditAndSaysWhy) {
  db.questions();
  const std::string role = db.name() + "_reader";
  db.admin.run("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
               " LOGIN; GRANT USAGE ON SCHEMA " + db.name() + " TO " + role +
               "; GRANT SELECT ON \"123\" TO " + role);
  auto* q = query(load(dataModule(serverString(db.conninfo(role)))));
  ASSERT_TRUE(q->active()) << reports.messages().join(" | ").toStdString();
  EXPECT_TRUE(post(q, "question", "mine")
                  .startsWith("The database server does not let this login change the table "
                              "'123', so the change was not saved: permission denied"));
  EXPECT_EQ(q->state(), kit::DataSetState::Edit);
  EXPECT_EQ(text(q, "question"), "mine");
  // Allowed now: the next move saves it.
  db.admin.run("GRANT UPDATE ON \"123\" TO " + role);
  q->next();
  EXPECT_EQ(text(q, "ID"), "2");
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "mine");

  // A value the table does not take: the server's own words.
  db.admin.run("ALTER TABLE \"123\" ADD CONSTRAINT no_blank CHECK (question <> '')");
  const QString refused = post(q, "question", "");
  EXPECT_TRUE(
      refused.startsWith("The database server refused the change, so it was not saved: "
                         "new row for relation \"123\" violates check constraint"))
      << refused.toStdString();
  q->cancel();
  // The table gone while the lesson runs.
  db.admin.run("DROP TABLE \"123\"");
  EXPECT_EQ(post(q, "question", "mine"),
            "The table '123' is no longer on the database server, so the change was not saved");
  delete q->owner();
  db.admin.run("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST_F(Server, AConnectionLostDuringASaveSaysWhetherItWasSaved) {
  db.questions();
  const std::string role = db.name() + "_pupil";
  db.admin.run("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
               " LOGIN; GRANT USAGE ON SCHEMA " + db.name() + " TO " + role +
               "; GRANT SELECT, UPDATE ON \"123\" TO " + role);
  auto* q = query(load(dataModule(serverString(db.conninfo(role)))));
  ASSERT_TRUE(q->active()) << reports.messages().join(" | ").toStdString();

  // The session ended by the server (a restart, a failover) before the save: nothing was
  // sent, so the save goes on a new connection, once.
  endSession();
  EXPECT_EQ(post(q, "question", "first"), "");
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "first");

  // Lost, and the server will not take the login again: not saved, and why.
  db.admin.run("ALTER ROLE " + role + " NOLOGIN");
  endSession();
  const QString refused = post(q, "question", "second");
  EXPECT_TRUE(
      refused.startsWith("The connection to the database server was lost and could not be made "
                         "again, so the change was not saved: The database server refused the "
                         "login: role"))
      << refused.toStdString();
  refused.isEmpty();
  q->cancel();
  db.admin.run("ALTER ROLE " + role + " LOGIN");

  // The answer to the COMMIT lost: the session ends while the server commits. Whether the
  // change is kept is not known to the client, and it says so.
  db.admin.run(
      "CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
      "pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$;"
      "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON \"123\" DEFERRABLE INITIALLY "
      "DEFERRED FOR EACH ROW EXECUTE FUNCTION end_session()");
  EXPECT_EQ(post(q, "question", "third"),
            "The connection to the database server was interrupted while saving, and whether "
            "the change was saved is not known. Check it, and save it again if it is missing");
  EXPECT_EQ(q->state(), kit::DataSetState::Edit);

  // Had that COMMIT gone through, the row would now hold "third": the next save writes
  // over it instead of taking it for another PC's change. Had it not, the row holds what
  // was read, and the next save writes as ever.
  db.admin.run(
      "DROP TRIGGER at_commit ON \"123\"; UPDATE \"123\" SET question = 'third' "
      "WHERE \"ID\" = 1");
  q->fieldByName("question")->setAsString("fourth");
  q->post();
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "fourth");
  // Once saved, that outcome is settled: a change by another PC is a change again.
  db.admin.run("UPDATE \"123\" SET question = 'fourth', answer = 'D' WHERE \"ID\" = 1");
  EXPECT_EQ(post(q, "question", "fifth"), kConflict);
  q->cancel();
  q->next();
  db.admin.run(
      "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON \"123\" DEFERRABLE "
      "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION end_session()");
  EXPECT_TRUE(post(q, "question", "lost").contains("is not known"));
  db.admin.run("DROP TRIGGER at_commit ON \"123\"");
  q->post();
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 2"), "lost");
  delete q->owner();
  db.admin.run("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
