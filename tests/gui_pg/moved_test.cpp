// A bank moved to the server, by the guide's recipe (examdb export, the table made as the
// file has it, COPY) or by examdb convert, reads through the components exactly as the
// file does: the same rows in the same order, every field the same text.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <tuple>

#include "kit/ado.h"
#include "server.h"

namespace {

// Every field of every row, as the window would show them, through `connectionString`.
QStringList rows(const QString& connectionString, const QString& table = "123") {
  kit::TADOConnection conn;
  conn.setConnectionString(connectionString);
  kit::TADOQuery q;
  q.setConnection(&conn);
  q.setSql({"select * from [" + table + "]"});
  q.open();
  QStringList out;
  for (; !q.eof(); q.next()) {
    QStringList row;
    for (kit::TField* f : q.fields()) row << f->fieldName() + "=" + f->asString();
    out << row.join(QLatin1Char('|'));
  }
  return out;
}

TEST(Moved, ABankCopiedByTheGuidesRecipeReadsAsTheFile) {
  pgtest::Schema db;
  // A copy: the fixture itself is never opened for writing.
  QTemporaryDir dir;
  const QString bank = dir.filePath("chose.mdb");
  ASSERT_TRUE(QFile::copy(QStringLiteral(EXAM_FIXTURES "/banks/jet4-200-questions.mdb"), bank));
  QFile::setPermissions(bank, QFile::ReadOwner | QFile::WriteOwner);
  QProcess exportCsv;
  exportCsv.start(QStringLiteral(EXAMDB_PATH), {"export", bank, "123"});
  ASSERT_TRUE(exportCsv.waitForFinished(30000));
  ASSERT_EQ(exportCsv.exitCode(), 0) << exportCsv.readAllStandardError().toStdString();
  const QByteArray csv = exportCsv.readAllStandardOutput();

  db.admin.run(
      "CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, question varchar(255), a varchar(255), "
      "b varchar(255), c varchar(255), d varchar(255), answer varchar(255))");
  db.admin.copyIn("COPY \"123\" FROM STDIN (FORMAT csv, HEADER)", csv.toStdString());

  const QStringList file = rows("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + bank);
  const QStringList server =
      rows("Provider=PostgreSQL;Data Source=\"" + QString::fromStdString(db.conninfo()) + "\"");
  EXPECT_EQ(file.size(), 200);
  EXPECT_EQ(server, file);
}

using pgtest::copyOf;
using pgtest::examdb;

TEST(Moved, ConvertMakesEveryTableOnTheServerWithItsKindsKeysIndexesAndAutoNumbers) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString bank = copyOf(dir, "banks/jet4-200-questions.mdb");
  const QString kinds = copyOf(dir, "jet4/testV2000.mdb");
  const QString server = QString::fromStdString(db.conninfo());
  auto [code, out, err] = examdb({"convert", bank, server});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "123: 200 rows\n");
  std::tie(code, out, err) = examdb({"convert", kinds, server});
  ASSERT_EQ(code, 0) << err.toStdString();

  EXPECT_EQ(rows("Provider=PostgreSQL;Data Source=\"" + server + "\""),
            rows("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + bank));
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM \"123\" WHERE question ~ '[\\u4e00-\\u9fff]'"),
            "200");
  // The auto-number keeps its values and goes on after the largest.
  EXPECT_EQ(db.admin.value("INSERT INTO \"123\" (question) VALUES ('new') RETURNING \"ID\""),
            "201");
  EXPECT_EQ(db.admin.value("SELECT string_agg(column_name || ' ' || data_type || ' ' || "
                           "is_nullable, ', ' ORDER BY ordinal_position) FROM "
                           "information_schema.columns WHERE table_name = 'Table1' AND "
                           "table_schema = '" +
                           db.name() + "'"),
            "A character varying NO, B character varying YES, C smallint YES, D smallint YES, "
            "E integer YES, F double precision YES, G timestamp without time zone YES, "
            "H numeric YES, I boolean NO");
  EXPECT_EQ(db.admin.value("SELECT string_agg(indexdef, '; ' ORDER BY indexname) FROM "
                           "pg_indexes WHERE tablename = 'Table1' AND schemaname = '" +
                           db.name() + "'"),
            "CREATE INDEX \"Table1_B\" ON " + db.name() +
                ".\"Table1\" USING btree (\"B\"); "
                "CREATE UNIQUE INDEX \"Table1_pkey\" ON " +
                db.name() + ".\"Table1\" USING btree (\"A\")");
  EXPECT_EQ(db.admin.value("SELECT \"A\" || ' ' || \"F\" || ' ' || \"G\" || ' ' || \"H\" || ' ' || "
                           "\"I\" FROM \"Table1\" WHERE \"E\" = 333333333"),
            "abcdefg 444.555 1974-09-21 00:00:00 3.5000 true");
  // The same rows; over the server in the order of the primary key.
  QStringList fromServer = rows("Provider=PostgreSQL;Data Source=\"" + server + "\"", "Table1");
  QStringList fromFile = rows("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + kinds, "Table1");
  fromServer.sort();
  fromFile.sort();
  EXPECT_EQ(fromServer, fromFile);
}

// The output of a program that is not ours, or "" when it fails.
QString output(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList sortedLines(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  lines.sort();
  return lines;
}

TEST(Moved, ConvertBackMakesABankOfEveryTableOnTheServer) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString bank = copyOf(dir, "banks/jet4-200-questions.mdb");
  const QString kinds = copyOf(dir, "jet4/testV2000.mdb");
  const QString server = QString::fromStdString(db.conninfo());
  for (const QString& from : {bank, kinds})
    ASSERT_EQ(std::get<0>(examdb({"convert", from, server})), 0);
  const QString back = dir.filePath("back.mdb");
  const auto [code, out, err] = examdb({"convert", server, back});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith("123: 200 rows\nTable1: 2 rows\n")) << out.toStdString();
  EXPECT_EQ(std::get<0>(examdb({"check", back})), 0);

  // Read by mdbtools, which is not ours: the same rows (Table1 in its key's order now).
  const QString mdbExport = QStringLiteral("mdb-export");
  EXPECT_EQ(output(mdbExport, {back, "123"}), output(mdbExport, {bank, "123"}));
  EXPECT_FALSE(output(mdbExport, {back, "123"}).isEmpty());
  EXPECT_EQ(sortedLines(output(mdbExport, {back, "Table1"})),
            sortedLines(output(mdbExport, {kinds, "Table1"})));
  // Its kinds and keys: the auto-number, the text lengths, the currency, the indexes.
  const QString schema = std::get<1>(examdb({"schema", back, "Table1"}));
  for (const char* line : {"  A     Text          50", "  H     Currency      8",
                           "  PrimaryKey  A        primary key, unique", "  B           B\n"})
    EXPECT_TRUE(schema.contains(QString::fromLatin1(line))) << line << " in\n"
                                                            << schema.toStdString();
  EXPECT_TRUE(std::get<1>(examdb({"schema", back, "123"})).contains("fixed, auto-number"));
}

// A column dropped on the server still counts in its catalog's numbering: the keys and the
// indexes come back over the columns they were made on.
TEST(Moved, ConvertBackKeepsTheIndexesOfATableWithADroppedColumn) {
  pgtest::Schema db;
  db.admin.run(
      "CREATE TABLE t (gone integer, id integer PRIMARY KEY, name varchar(20));"
      "CREATE INDEX t_byname ON t (name); ALTER TABLE t DROP COLUMN gone;"
      "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  QTemporaryDir dir;
  const QString back = dir.filePath("back.mdb");
  const auto [code, out, err] = examdb({"convert", QString::fromStdString(db.conninfo()), back});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(std::get<0>(examdb({"check", back})), 0);
  const QString schema = std::get<1>(examdb({"schema", back, "t"}));
  for (const char* line : {"  PrimaryKey  id       primary key, unique", "  byname      name\n"})
    EXPECT_TRUE(schema.contains(QString::fromLatin1(line))) << line << " in\n"
                                                            << schema.toStdString();
}

TEST(Moved, AConversionTheServerRefusesMakesNothing) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString kinds = copyOf(dir, "jet4/testV2000.mdb");
  db.admin.run("CREATE TABLE \"Table3\" (x integer)");
  const auto [code, out, err] = examdb({"convert", kinds, QString::fromStdString(db.conninfo())});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(
      err.startsWith("examdb: The database server refused the conversion, and nothing "
                     "was made: relation \"Table3\" already exists"))
      << err.toStdString();
  EXPECT_EQ(db.admin.value("SELECT string_agg(tablename, ',') FROM pg_tables WHERE schemaname "
                           "= '" +
                           db.name() + "'"),
            "Table3");
}

}  // namespace
