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

// Sorts whole lines, so two exports compare equal when they hold the same rows in different
// orders: "b\na\n" and "a\nb\n" both give "", "a", "b". The empty entry comes from the final
// newline. A quoted field that holds a newline is split into separate entries.
QStringList sortedLines(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  lines.sort();
  return lines;
}

// Opening with WriteOnly empties an existing file, so the tests can reuse one path for list after
// list. The file is closed when f goes out of scope, before examdb is started on it. ASSERT_TRUE
// leaves only this helper; the calling test runs on after a failure here.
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
  // Both banks go into the same schema, so the second conversion must leave the first one's table
  // in place.
  for (const QString& from : {bank, kinds})
    ASSERT_EQ(std::get<0>(examdb({"convert", from, server})), 0);

  EXPECT_EQ(std::get<1>(examdb({"tables", server})),
            "123\n" + std::get<1>(examdb({"tables", kinds})));
  // The question table's schema word for word; the file's Byte is a smallint there.
  EXPECT_EQ(std::get<1>(examdb({"schema", server, "123"})),
            std::get<1>(examdb({"schema", bank, "123"})));
  // Asked for as "table1" and answered as "Table1": the name is found whatever its case and shown
  // as it is stored.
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
  // One header line and 200 rows, each ended by a newline.
  EXPECT_EQ(csv.count(QLatin1Char('\n')), 201);
  for (const char* table : {"Table1", "Table2", "Table3", "Table4"})
    EXPECT_EQ(sortedLines(std::get<1>(examdb({"export", server, table}))),
              sortedLines(std::get<1>(examdb({"export", kinds, table}))))
        << table;
  // Into a file, with the byte order mark, options before the server.
  const QString out = dir.filePath("out.csv");
  const auto [code2, said, err2] = examdb({"export", "--bom", "--output", out, server, "123"});
  ASSERT_EQ(code2, 0) << err2.toStdString();
  // With --output the CSV goes to the file, and standard output carries only this report.
  EXPECT_EQ(said, "200 rows exported to " + out + "\n");
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The mark stands once, ahead of the same text that the plain export printed.
  EXPECT_EQ(f.readAll(), "\xEF\xBB\xBF" + csv.toUtf8());
}

// The steps share one schema and one CSV path, and later ones count on what earlier ones left: the
// second import appends to the first one's table, and the count of tables further down includes
// it.
TEST(ServerCommands, ImportAppendsEveryRowOrNone) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString server = QString::fromStdString(db.conninfo());
  // Names and values that would break a statement they were spliced into.
  const QString table = QStringLiteral("题库\"; DROP TABLE x; --");
  const QString csv = dir.filePath("q.csv");
  // Three records on five lines, since the second holds a newline inside quotes. A quoted "" is
  // empty text and a bare empty field is null. The \N, which COPY's text format reads as null,
  // must arrive as those two characters.
  write(csv,
        "question,a,b,answer\n"
        "\"Q, \"\"one\"\"\",'); DROP TABLE x; --,\"\",A\n"
        "\"two\nlines\",back\\slash\ttab,,B\n"
        "中国的首都是哪里？,北京,\\N,C\n");
  // No --create-table here: the schema has no tables yet, and the import makes the question table
  // by itself. Where tables exist already, an unknown name is refused without that option, as the
  // misspelt table in a later test shows.
  auto [code, out, err] = examdb({"import", server, table, csv});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "3 rows imported into " + table + "\n");
  // SQL writes a quote inside a quoted identifier twice. In the query below, concat_ws leaves
  // nulls out, so b and c go through coalesce to keep their places: in row 1, b is empty text and
  // shows as nothing between two bars, while c shows as <null>.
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
  // Six rows with 6 as the highest ID: the second import found the same table although its x was
  // given as X, and numbered its rows 4 to 6.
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
  // The rows 7 and 8 came before the duplicate and must be gone with it.
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM keyed"), "0");
  write(csv, "ID,question\n7,fine\n8,\"two\nlines\"\nnine,bad\n");
  std::tie(code, out, err) = examdb({"import", server, "keyed", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "examdb: line 5: 'nine' is not a value of column 'ID'.\n");
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM keyed"), "0");
  // Nor is a table made by an import that fails.
  std::tie(code, out, err) = examdb({"import", "--create-table", server, "made", csv});
  // The CSV still starts with ID. The table to be made would number that column itself, so the
  // header is refused before the bad "nine" matters.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.contains("column 'ID' is an auto-number")) << err.toStdString();
  write(csv, "question,nosuch\nx,y\n");
  std::tie(code, out, err) = examdb({"import", "--create-table", server, "made", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "examdb: line 1: table 'made' has no column 'nosuch'; its columns are ID, question, a, "
            "b, c, d, answer. The first row must name columns of the table.\n");
  // The two are the table with the awkward name and keyed; "made" must not be among them.
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM pg_tables WHERE schemaname = '" + db.name() + "'"),
            "2");
  // Yes/no in the spellings a bank's import takes.
  db.admin.run("CREATE TABLE flags (k integer PRIMARY KEY, f boolean)");
  // Rows 1 and 2 are true, 3 and 4 false, and the empty field of row 5 is null, not false.
  write(csv, "k,f\n1,yes\n2,-1\n3,0\n4,FALSE\n5,\n");
  ASSERT_EQ(std::get<0>(examdb({"import", server, "flags", csv})), 0);
  EXPECT_EQ(db.admin.value("SELECT string_agg(coalesce(f::text, 'null'), ',' ORDER BY k) FROM "
                           "flags"),
            "true,true,false,false,null");

  // An --update whose change the server refuses: nothing changed, nor the row appended
  // before it.
  db.admin.run("CREATE TABLE checked (k integer PRIMARY KEY, q text CHECK (q <> 'bad'))");
  db.admin.run("INSERT INTO checked VALUES (1, 'one'), (2, 'two')");
  // --update matches rows by the key k: 1 and 2 are in the table and 3 is new. The change to row 2
  // breaks the check, so the good change to row 1 must be undone too.
  write(csv, "k,q\n1,uno\n2,bad\n3,three\n");
  std::tie(code, out, err) = examdb({"import", "--update", server, "checked", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "examdb: The database server refused the import, and nothing was imported: new row for "
            "relation \"checked\" violates check constraint \"checked_q_check\"\n");
  EXPECT_EQ(db.admin.value("SELECT string_agg(k || q, ',' ORDER BY k) FROM checked"), "1one,2two");
  write(csv, "k,q\n1,uno\n3,three\n");
  std::tie(code, out, err) = examdb({"import", "--update", server, "checked", csv});
  EXPECT_EQ(code, 0) << err.toStdString();
  // The counts are of the list's rows. Row 2 of the table is not in this list, so it is not
  // counted among those left as they were.
  EXPECT_EQ(out, "checked: 1 row changed, 1 appended, 0 left as they were\n");
  EXPECT_EQ(db.admin.value("SELECT string_agg(k || q, ',' ORDER BY k) FROM checked"),
            "1uno,2two,3three");
  // A bigint, which no Jet integer holds, whole.
  db.admin.run("CREATE TABLE big (k bigint PRIMARY KEY, q text)");
  // This is 2^53 + 1, the first whole number a double cannot hold; a value passed through one
  // would come back as 9007199254740992.
  write(csv, "k,q\n9007199254740993,x\n");
  std::tie(code, out, err) = examdb({"import", server, "big", csv});
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(db.admin.value("SELECT k FROM big"), "9007199254740993");
}

// The session ended by the server while the rows go: nothing is imported, the table
// made in the same transaction neither, and the words say so.
TEST(ServerCommands, AnImportCutOffImportsNothing) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString csv = dir.filePath("many.csv");
  {
    // The list is this long so that the COPY is still running when the loop below looks for its
    // session.
    QByteArray data = "question,a,b,c,d,answer\n";
    for (int i = 0; i < 400000; ++i)
      data += "第" + QByteArray::number(i) + "题：下列哪一项是正确的？,甲,乙,丙,丁,A\n";
    write(csv, data);
  }
  QProcess p;
  // Started directly and not through examdb(), which hands back a finished run's results: here the
  // test has to act while the import is under way.
  p.start(QStringLiteral(EXAMDB_PATH),
          {"import", QString::fromStdString(db.conninfo()), "cut", csv});
  ASSERT_TRUE(p.waitForStarted(10000));
  std::string ended = "0";
  // Each pass ends the session whose latest statement is a COPY and counts it, so "1" means it was
  // caught. The application name keeps other sessions out, which requires conninfo() to set it to
  // the schema's name. The loop also stops when the process ends or after 2000 tries.
  for (int i = 0; i < 2000 && ended != "1" && p.state() == QProcess::Running; ++i) {
    ended = db.admin.value(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
        "'" +
        db.name() + "' AND query LIKE 'COPY%'");
    // This is the pause between tries, and also what lets QProcess notice the end of the process:
    // with no event loop running, p.state() would otherwise stay at Running.
    if (ended != "1") p.waitForFinished(5);
  }
  ASSERT_TRUE(p.waitForFinished(60000));
  // Tells a missed moment from a wrong result: if the import finished first, the checks below
  // would prove nothing.
  ASSERT_EQ(ended, "1") << "the import ended before its session could be";
  EXPECT_EQ(p.exitCode(), 1);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(
      err.startsWith("examdb: The connection to the database server was lost during the "
                     "import, and nothing was imported"))
      << err.toStdString();
  EXPECT_EQ(db.admin.value("SELECT count(*) FROM pg_tables WHERE schemaname = '" + db.name() + "'"),
            "0");
}

// The same import cases over a bank and over that bank converted onto the server: the same
// outcome, the same words (the target's name aside), and the same rows after.
TEST(ServerCommands, AnImportDoesOverAServerAsOverABank) {
  pgtest::Schema db;
  QTemporaryDir dir;
  const QString bank = copyOf(dir, "banks/jet4-200-questions.mdb");
  const QString server = QString::fromStdString(db.conninfo());
  ASSERT_EQ(std::get<0>(examdb({"convert", bank, server})), 0);
  // A row the bank holds already, as its export shows it (ID left out).
  const QString exported = std::get<1>(examdb({"export", bank, "123"}));
  const QString held = exported.section('\n', 1, 1).section(',', 1);
  // One character more than the column's 255.
  const QString longText(256, QLatin1Char('x'));

  // The cases run in this order on the same two targets, and rows from those that succeed stay for
  // the next. The misspelt table must come before 新表 is made, since its message lists every table.
  // In the --update case, ID 2 is changed, ID 5 carries the question it already has and so is
  // left, and the row with an empty ID is appended.
  const struct {
    const char* what;
    QStringList options;
    const char* table;
    QString list;
    int code;
    QString out, err;  // err: "TARGET" for the bank's path or the server's database
  } cases[] = {
      {"a column the table lacks",
       {},
       "123",
       "question,nosuch\nx,y\n",
       1,
       "",
       "examdb: line 1: table '123' has no column 'nosuch'; its columns are ID, question, a, b, "
       "c, d, answer. The first row must name columns of the table.\n"},
      {"an auto-number without --update",
       {},
       "123",
       "ID,question\n1,x\n",
       1,
       "",
       "examdb: line 1: column 'ID' is an auto-number, which the bank numbers itself. To change "
       "the bank's rows by it (a list exported from the bank and edited), add --update; to add "
       "the rows as new ones, delete the column from the list.\n"},
      {"a misspelt table",
       {},
       "1234",
       "question\nx\n",
       1,
       "",
       "examdb: 'TARGET' has no table '1234'; its tables are 123. Check the name, or add "
       "--create-table to make a new table '1234' in it.\n"},
      {"a text over the column's length, after a good row",
       {},
       "123",
       "question,a\nfine,1\n" + longText + ",2\n",
       1,
       "",
       "examdb: line 3: the text of column 'question' has 256 characters, and the column holds "
       "255. Shorten it, or make the column longer (or a Memo) in Access.\n"},
      {"a value that is not the column's",
       {"--update"},
       "123",
       "ID,question\nseven,x\n",
       1,
       "",
       "examdb: line 2: 'seven' is not a value of column 'ID'.\n"},
      {"a key no row has",
       {"--update"},
       "123",
       "ID,question\n999,x\n",
       1,
       "",
       "examdb: line 2: ID 999 is not in table '123' (its row was deleted, or the list is of "
       "another table); empty the cell to add the row as a new one.\n"},
      {"a key twice",
       {"--update"},
       "123",
       "ID,question\n3,x\n3,y\n",
       1,
       "",
       "examdb: line 3: ID 3 stands in the list twice; keep one of its rows.\n"},
      {"rows of empty fields skipped, columns left empty",
       {},
       "123",
       "question,a\nq,1\n,\n,\n",
       0,
       "1 row imported into 123 (2 rows of empty fields skipped)\n",
       "examdb: warning: the list has no column b, c, d, answer, so the rows appended leave "
       "them empty.\n"},
      {"a row the table holds, appended again",
       {},
       "123",
       "question,a,b,c,d,answer\n" + held + "\n",
       0,
       "1 row imported into 123\n",
       "examdb: warning: 1 row of the list (line 2) stood in table '123' already, with the same "
       "text, and was appended again. To change a bank's rows from a list exported from it, "
       "import it with --update.\n"},
      {"--update changes the rows edited and appends the new",
       {"--update"},
       "123",
       "ID,question\n2,changed\n5," + exported.section('\n', 5, 5).section(',', 1, 1) +
           "\n,new one\n",
       0,
       "123: 1 row changed, 1 appended, 1 left as they were\n",
       "examdb: warning: the list has no column a, b, c, d, answer, so the rows appended leave "
       "them empty.\n"},
      {"cells left empty in some rows, filled in others",
       {},
       "123",
       "question,a,b\nq1,,\nq2,x,\nq3,,y\n",
       0,
       "3 rows imported into 123\n",
       "examdb: warning: the list has no column c, d, answer, so the rows appended leave them "
       "empty.\n"},
      {"a new table by --create-table",
       {"--create-table"},
       "新表",
       "question,answer\nq,A\n",
       0,
       "1 row imported into 新表\n",
       "examdb: warning: the list has no column a, b, c, d, so the rows appended leave them "
       "empty.\n"},
  };
  const QString list = dir.filePath("list.csv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(list, c.list.toUtf8());
    for (const QString& target : {bank, server}) {
      SCOPED_TRACE(target == bank ? "the bank" : "the server");
      const QString before = std::get<1>(examdb({"export", target, "123"}));
      const auto [code, out, err] =
          examdb(QStringList{"import"} + c.options + QStringList{target, c.table, list});
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(out, c.out);
      // The quotes are part of what is replaced, so the "exam" in the leading "examdb:" stays. The
      // replacement is made on a copy because err is const and replace() changes its string in
      // place.
      EXPECT_EQ(QString(err).replace("'" + (target == bank ? bank : "exam") + "'", "'TARGET'"),
                c.err);
      if (c.code != 0) {
        // A refused import must leave the rows as they were, including any good rows that stood
        // before the bad one in the list.
        EXPECT_EQ(std::get<1>(examdb({"export", target, "123"})), before);
      }
    }
    // The same rows after, in both.
    for (const char* table : {"123", "新表"}) {
      // 新表 does not exist until the last case makes it; until then its export from the bank fails
      // and the comparison is skipped.
      if (std::get<0>(examdb({"export", bank, table})) != 0) continue;
      // Compared as sorted lines, since the server exports in key order and a bank's file may
      // store its rows otherwise.
      EXPECT_EQ(
          sortedLines(std::get<1>(examdb({"export", server, table}))).join('\n').toStdString(),
          sortedLines(std::get<1>(examdb({"export", bank, table}))).join('\n').toStdString())
          << table;
    }
  }
  const QString after = std::get<1>(examdb({"export", server, "123"}));
  // Only the question of row 2 was in the --update list, so its options and answer must be the old
  // ones.
  EXPECT_TRUE(after.contains("\n2,changed,选项甲2,选项乙2,选项丙2,选项丁2,B\n"))
      << after.toStdString();
  // Row 3 keeps its question because the list that named ID 3 twice was refused whole.
  EXPECT_TRUE(after.contains("\n3,第3题")) << after.toStdString();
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
  // Replaces the nonexistent path that main() puts in this variable. Only the runs given env see
  // the service file.
  env.insert("PGSERVICEFILE", services);
  auto [code, out, err] = examdb({"tables", "service=exam"}, env);
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "123\n");
  std::tie(code, out, err) = examdb({"export", "service=exam", "123"}, env);
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith("ID,question,a,b,c,d,answer\n1,中国的首都是哪里？,北京,上海,"))
      << out.toStdString();

  // In the last case the host is a folder path, which libpq takes as the place of a Unix socket.
  // The temporary folder has none, so the connection fails at once; 5432 in the socket's name is
  // the default port.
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
    // Only the start is compared, as the message may go on after the part given here.
    EXPECT_TRUE(err.startsWith(c.err)) << err.toStdString();
  }
}

}  // namespace
