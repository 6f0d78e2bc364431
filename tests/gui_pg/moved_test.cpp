// A bank moved to the server as docs/server.md says (examdb export, the table made as the
// file has it, COPY) reads through the components exactly as the file does: the same
// rows in the same order, every field the same text.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "kit/ado.h"
#include "server.h"

namespace {

// Every field of every row, as the window would show them, through `connectionString`.
QStringList rows(const QString& connectionString) {
  kit::TADOConnection conn;
  conn.setConnectionString(connectionString);
  kit::TADOQuery q;
  q.setConnection(&conn);
  q.setSql({"select * from 123"});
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

}  // namespace
