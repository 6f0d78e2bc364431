// A bank moved to the server, by the guide's recipe (examdb export, the table made as the
// file has it, COPY) or by examdb convert, reads through the components exactly as the
// file does: the same rows in the same order, every field the same text.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <tuple>

#include "kit/ado.h"
#include "mdb/database.h"
#include "mdb/database_write.h"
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

namespace {

// Names past the server's 63 bytes (21 Chinese characters) where Access keeps 64
// characters: two columns sharing their first 21 characters, a long table and its index.
// Each is kept apart within 63 bytes on the server, and the conversion back gives the
// Access names whole; nothing is said to be converted before it is.
TEST(Moved, LongNamesStayApartOnTheServerAndComeBackWhole) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const std::string prefix = "这是一个非常长的中文列名用来测试服务器的名字长度";  // 23 characters
  const std::string table = "题库" + prefix + "表";
  mdb::NewTable t;
  t.name = table;
  t.columns = {{.name = "ID", .kind = mdb::Kind::Long},
               {.name = prefix + "甲", .kind = mdb::Kind::Text},
               {.name = prefix + "乙", .kind = mdb::Kind::Text}};
  t.primaryKey = 0;
  t.indexes = {{.name = "按" + prefix + "排序", .columns = {{1, true}}}};
  const std::string bank = dir.filePath("long.mdb").toStdString();
  mdb::Database::create(bank, {t}, [&](mdb::DatabaseWrite& w) {
    w.table(table).append(
        {{0, mdb::Value(std::int64_t{1})}, {1, mdb::Value("甲的值")}, {2, mdb::Value("乙的值")}});
  });
  const QString server = QString::fromStdString(db.conninfo());
  auto [code, out, err] = examdb({"convert", QString::fromStdString(bank), server});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out.toStdString(), table + ": 1 row\n");
  // Every name within 63 bytes, none the same.
  EXPECT_EQ(db.admin.value("SELECT count(DISTINCT attname) FROM pg_attribute WHERE attrelid = "
                           "(SELECT oid FROM pg_class WHERE relnamespace = '" +
                           db.name() + "'::regnamespace AND relkind = 'r') AND attnum > 0"),
            "3");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM pg_class WHERE relnamespace = '" + db.name() +
                           "'::regnamespace AND relkind IN ('r', 'i')"),
            "3");  // the table, its key and its index

  const QString back = dir.filePath("back.mdb");
  std::tie(code, out, err) = examdb({"convert", server, back});
  ASSERT_EQ(code, 0) << err.toStdString();
  const auto made = mdb::Database::open(back.toStdString());
  ASSERT_EQ(made->tableNames(), std::vector<std::string>{table});
  const mdb::TableDef def = made->table(table);
  ASSERT_EQ(def.columns.size(), 3u);
  EXPECT_EQ(def.columns[1].name, prefix + "甲");
  EXPECT_EQ(def.columns[2].name, prefix + "乙");
  std::vector<std::string> indexes;
  for (const mdb::Index& ix : def.indexes) indexes.push_back(ix.name);
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<std::string>{"PrimaryKey", "按" + prefix + "排序"}));
  auto rs = made->openTable(table);
  EXPECT_EQ(rs->value(2).toText(), "乙的值");
}

}  // namespace
