// The roles of docs/server-roles.sql on the test server: a student's login reads table
// "123" and changes its texts through the components, and the server refuses it anything
// else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mdb/error.h"
#include "pgsource/source.h"
#include "server.h"

namespace {

// The server's answer to `sql` from `conn`: "ok", or the SQLSTATE of its refusal.
std::string attempt(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const auto s = PQresultStatus(r);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string out = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? "ok" : state ? state : "?";
  PQclear(r);
  return out;
}

TEST(Roles, AStudentReadsTheQuestionsAndChangesTheirTextsOnly) {
  pgtest::Schema db;
  db.questions();
  db.admin.run("CREATE TABLE marks (student text, mark integer)");
  std::ifstream file(EXAM_ROLES_SQL);
  ASSERT_TRUE(file) << EXAM_ROLES_SQL;
  std::stringstream sql;
  sql << file.rdbuf();
  db.admin.run(sql.str());
  db.admin.run(sql.str());  // and again: it can be run twice
  const std::string login = db.name() + "_pc";
  db.admin.run("DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login +
               " LOGIN IN ROLE exam_students");
  EXPECT_EQ(db.admin.value("SELECT tableowner FROM pg_tables WHERE tablename = '123' AND "
                           "schemaname = '" +
                           db.name() + "'"),
            "exam_teachers");

  db.admin.run(sql.str());  // the login's session bounds

  std::unique_ptr<PGconn, pgtest::ConnFree> student(PQconnectdb(db.conninfo(login).c_str()));
  ASSERT_EQ(PQstatus(student.get()), CONNECTION_OK) << PQerrorMessage(student.get());
  {
    PGresult* r = PQexec(student.get(),
                         "SELECT current_setting('idle_in_transaction_session_timeout') || ',' || "
                         "current_setting('lock_timeout') || ',' || "
                         "current_setting('statement_timeout')");
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "10s,30s,32s");
    PQclear(r);
  }
  const struct {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"SELECT * FROM \"123\"", "ok"},
      {"UPDATE \"123\" SET question = 'q', a = 'x' WHERE \"ID\" = 1 AND answer IS NOT DISTINCT "
       "FROM 'A' RETURNING *",
       "ok"},
      {"UPDATE \"123\" SET answer = 'B' WHERE \"ID\" = 1", "42501"},
      {"INSERT INTO \"123\" (\"ID\") VALUES (9)", "42501"},
      {"DELETE FROM \"123\"", "42501"},
      {"TRUNCATE \"123\"", "42501"},
      {"DROP TABLE \"123\"", "42501"},
      {"ALTER TABLE \"123\" ADD COLUMN x integer", "42501"},
      {"SELECT * FROM marks", "42501"},
      {"CREATE TABLE mine (x integer)", "42501"},
  };
  for (const auto& c : cases) EXPECT_EQ(attempt(student.get(), c.sql), c.answer) << c.sql;
  EXPECT_EQ(db.admin.value("SELECT question || a || answer FROM \"123\" WHERE \"ID\" = 1"), "qxA");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM \"123\""), "3");
  student.reset();

  // Through the components, as the window writes: the texts are saved, the answer key is
  // refused in plain words.
  {
    auto bank = pgsource::serverSource(db.conninfo(login));
    auto rs = bank->openQuery("select * from 123\r\n");
    rs->update({{static_cast<std::size_t>(rs->findColumn("question")), mdb::Value("学生")}});
    try {
      rs->update({{static_cast<std::size_t>(rs->findColumn("answer")), mdb::Value("D")}});
      ADD_FAILURE() << "the answer key was changed";
    } catch (const mdb::Error& e) {
      EXPECT_EQ(e.kind(), mdb::ErrorKind::ReadOnly);
      EXPECT_TRUE(std::string(e.what()).starts_with(
          "The database server does not let this login change the table '123'"))
          << e.what();
    }
  }
  EXPECT_EQ(db.admin.value("SELECT question || answer FROM \"123\" WHERE \"ID\" = 1"), "学生A");
  db.admin.run("DROP ROLE " + login);
}

}  // namespace
