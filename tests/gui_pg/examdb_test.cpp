// examdb tables, schema, export and import given a server in place of a bank's file: a bank
// moved there by examdb convert shows and exports as the file does, an import goes in
// whole or not at all, and names and values reach the server as data, never as SQL.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <tuple>

#include "server.h"

namespace {

using pgtest::copyOf;
using pgtest::examdb;

QStringList sortedLines(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  lines.sort();
  return lines;
}

void write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

TEST(ServerCommands, AConvertedBankShowsAndExportsAsTheFile) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString bank = copyOf(dir, "banks/jet4-200-questions.mdb");
  const QString kinds = copyOf(dir, "jet4/testV2000.mdb");
  const QString server = QString::fromStdString(db.conninfo());
  for (const QString& from : {bank, kinds})
    ASSERT_EQ(std::get<0>(examdb({"convert", from, server})), 0);

  EXPECT_EQ(std::get<1>(examdb({"tables", server})),
            "123\n" + std::get<1>(examdb({"tables", kinds})));
  // The question table's schema word for word; the file's Byte is a smallint there.
  EXPECT_EQ(std::get<1>(examdb({"schema", server, "123"})),
            std::get<1>(examdb({"schema", bank, "123"})));
  const QString schema = std::get<1>(examdb({"schema", server, "table1"}));
  for (const char* line :
       {"Table1 (2 rows)\n", "  A     Text          50      not null\n",
        "  H     Currency      8       fixed\n", "  I     Boolean       1       fixed, not null\n",
        "  B           B\n", "  PrimaryKey  A        primary key, unique\n"})
    EXPECT_TRUE(schema.contains(QString::fromUtf8(line))) << line << " in\n"
                                                          << schema.toStdString();

  // The same CSV, byte for byte: Chinese text, dates, currency, yes/no; rows in the key's
  // order (the file's Table1 is stored otherwise).
  const auto [code, csv, err] = examdb({"export", server, "123"});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(csv, std::get<1>(examdb({"export", bank, "123"})));
  EXPECT_EQ(csv.count(QLatin1Char('\n')), 201);
  for (const char* table : {"Table1", "Table2", "Table3", "Table4"})
    EXPECT_EQ(sortedLines(std::get<1>(examdb({"export", server, table}))),
              sortedLines(std::get<1>(examdb({"export", kinds, table}))))
        << table;
  // Into a file, with the byte order mark, options before the server.
  const QString out = dir.filePath("out.csv");
  const auto [code2, said, err2] = examdb({"export", "--bom", "--output", out, server, "123"});
  ASSERT_EQ(code2, 0) << err2.toStdString();
  EXPECT_EQ(said, "200 rows exported to " + out + "\n");
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "\xEF\xBB\xBF" + csv.toUtf8());
}

TEST(ServerCommands, ImportAppendsEveryRowOrNone) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString server = QString::fromStdString(db.conninfo());
  // Names and values that would break a statement they were spliced into.
  const QString table = QStringLiteral("题库\"; DROP TABLE x; --");
  const QString csv = dir.filePath("q.csv");
  write(csv,
        "question,a,b,answer\n"
        "\"Q, \"\"one\"\"\",'); DROP TABLE x; --,\"\",A\n"
        "\"two\nlines\",back\\slash\ttab,,B\n"
        "中国的首都是哪里？,北京,\\N,C\n");
  auto [code, out, err] = examdb({"import", server, table, csv});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "3 rows imported into " + table + "\n");
  const std::string quoted = "\"题库\"\"; DROP TABLE x; --\"";
  // The question table a new bank gets; null and empty text kept apart.
  EXPECT_EQ(db.admin.value("SELECT string_agg(concat_ws('|', \"ID\", question, a, coalesce(b, "
                           "'<null>'), coalesce(c, '<null>'), answer), '/' ORDER BY \"ID\") FROM " +
                           quoted),
            "1|Q, \"one\"|'); DROP TABLE x; --||<null>|A/2|two\nlines|back\\slash\ttab|<null>|"
            "<null>|B/3|中国的首都是哪里？|北京|\\N|<null>|C");
  // Again, by a URI and another spelling of the name: appended, the auto-number going on.
  std::tie(code, out, err) =
      examdb({"import",
              "postgresql:///exam?host=" + QString::fromStdString(pgtest::socketFolder()) +
                  "&user=postgres&options=-csearch_path%3D" + QString::fromStdString(db.name()),
              table.toUpper(), csv});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(db.admin.value("SELECT count(*) || ' ' || max(\"ID\") FROM " + quoted), "6 6");

  // A row the server refuses: the whole import is refused, naming the input's line; one
  // examdb refuses itself (not a number) named as over a bank.
  write(csv, "ID,question\n7,fine\n8,\"two\nlines\"\n7,again\n");
  db.admin.run("CREATE TABLE keyed (\"ID\" integer PRIMARY KEY, question text)");
  std::tie(code, out, err) = examdb({"import", server, "keyed", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "examdb: The database server refused the import, and nothing was imported: line 5: "
            "duplicate key value violates unique constraint \"keyed_pkey\"\n");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM keyed"), "0");
  write(csv, "ID,question\n7,fine\n8,\"two\nlines\"\nnine,bad\n");
  std::tie(code, out, err) = examdb({"import", server, "keyed", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "examdb: line 5: 'nine' is not a value of column 'ID'.\n");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM keyed"), "0");
  // Nor is a table made by an import that fails.
  std::tie(code, out, err) = examdb({"import", "--create-table", server, "made", csv});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.contains("column 'ID' is an auto-number")) << err.toStdString();
  write(csv, "question,nosuch\nx,y\n");
  std::tie(code, out, err) = examdb({"import", "--create-table", server, "made", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "examdb: line 1: table 'made' has no column 'nosuch'; its columns are ID, question, a, "
            "b, c, d, answer. The first row must name columns of the table.\n");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM pg_tables WHERE schemaname = '" + db.name() + "'"),
            "2");
  // Yes/no in the spellings a bank's import takes.
  db.admin.run("CREATE TABLE flags (k integer PRIMARY KEY, f boolean)");
  write(csv, "k,f\n1,yes\n2,-1\n3,0\n4,FALSE\n5,\n");
  ASSERT_EQ(std::get<0>(examdb({"import", server, "flags", csv})), 0);
  EXPECT_EQ(db.admin.value("SELECT string_agg(coalesce(f::text, 'null'), ',' ORDER BY k) FROM "
                           "flags"),
            "true,true,false,false,null");
}

TEST(ServerCommands, AServiceNameAndFailuresInPlainWords) {
  pgtest::Schema db;
  db.questions();
  QTemporaryDir dir;
  const QString services = dir.filePath("pg_service.conf");
  write(services, ("[exam]\nhost=" + pgtest::socketFolder() +
                   "\ndbname=exam\nuser=postgres\noptions=-c search_path=" + db.name() + "\n")
                      .c_str());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PGSERVICEFILE", services);
  auto [code, out, err] = examdb({"tables", "service=exam"}, env);
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "123\n");
  std::tie(code, out, err) = examdb({"export", "service=exam", "123"}, env);
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith("ID,question,a,b,c,d,answer\n1,中国的首都是哪里？,北京,上海,"))
      << out.toStdString();

  const QString server = QString::fromStdString(db.conninfo());
  const struct {
    QStringList args;
    int code;
    QString err;
  } cases[] = {
      {{"schema", server, "nosuch"},
       1,
       "examdb: Could not find the input table or query 'nosuch'. Make sure it exists"},
      {{"export", server, "nosuch"},
       1,
       "examdb: Could not find the input table or query 'nosuch'. Make sure it exists"},
      {{"tables", "host=" + dir.path() + " dbname=exam"},
       1,
       "examdb: The database server cannot be reached: connection to server on socket \"" +
           dir.path() + "/.s.PGSQL.5432\" failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::tie(code, out, err) = examdb(c.args);
    EXPECT_EQ(code, c.code) << c.args.join(' ').toStdString();
    EXPECT_TRUE(err.startsWith(c.err)) << err.toStdString();
  }
}

}  // namespace
