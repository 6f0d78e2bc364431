// The ADO components over real Access files: connecting, opening, field kinds, the
// load-time reports of a missing file or table, writing back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kit/ado.h"
#include "kit/application.h"
#include "kit/datasource.h"
#include "kit/errors.h"
#include "kit/module.h"
#include "mdb/database.h"
#include "mdb/recordset.h"
#include "memory_dataset.h"
#include "tests/fixtures/fixture_file.h"

namespace {

// EXAM_FIXTURES must expand to a string literal, since QStringLiteral works on literals at compile
// time.
const QString kFixtures = QStringLiteral(EXAM_FIXTURES);

// The data module of the exam client, with the file, table and command as parameters.
QByteArray dataModule(const QString& file, const QString& table, const QString& sql) {
  // Connected and Active are true in the description, so loading the module is what opens the
  // connection, the table and the query. The three-argument arg() replaces all markers in one
  // pass, so a path that itself holds "%2" stays as it is. The values go into the JSON unescaped:
  // pass paths with forward slashes and text without double quotes.
  return QStringLiteral(
             R"({"class": "Tdm2", "name": "dm2", "properties": [["OldCreateOrder", true]],
    "components": [
      {"class": "TADOConnection", "name": "ADOConnection1", "properties": [
        ["Connected", true],
        ["ConnectionString", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False"],
        ["LoginPrompt", false], ["Mode", "cmShareDenyNone"], ["Provider", "Microsoft.Jet.OLEDB.4.0"]]},
      {"class": "TADOTable", "name": "ADOTable1", "properties": [
        ["Active", true], ["Connection", "ADOConnection1"], ["CursorType", "ctStatic"],
        ["TableName", "%2"]]},
      {"class": "TADOQuery", "name": "ADOQuery1", "properties": [
        ["Active", true], ["Connection", "ADOConnection1"], ["CursorType", "ctStatic"],
        ["Parameters", []], ["SQL", ["%3"]]]}]})")
      .arg(file, table, sql)
      .toUtf8();
}

// Holds a temporary folder, an application and a recorder of the reports that application makes.
// Member order matters: destruction runs backwards, so the recorder goes before the application it
// refers to, and the application before the folder is removed.
class AdoTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // A writable copy of a fixture in the temporary folder. Throws, naming the fixture, when
  // it is missing or cannot be read, which fails the test before it reads a file that is
  // not there.
  QString copy(const QString& fixture, const QString& as = QStringLiteral("chose.mdb")) {
    const QString from = kFixtures + "/" + fixture;
    test_fixtures::requireReadable(from.toStdString());
    const QString to = dir.filePath(as);
    // QFile::copy never overwrites, so an earlier copy of the same name has to go first.
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(from, to)) << from.toStdString();
    // The copy takes over the permissions of the source; a read-only fixture would otherwise give
    // a file the write tests cannot change.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
  }

  // The description is set inside the factory, so the module already has it when createModule gets
  // the module back. Failures to open turn up in `reports`, which the tests check after this call.
  kit::TModule* load(const QByteArray& description) {
    return app.createModule([&](kit::TApplication* a) -> kit::TModule* {
      auto* m = new kit::TDataModule(a);
      m->setDescription(description);
      return m;
    });
  }
  // Gives null when the component is not a T. Callers use the result at once, so name and class
  // must match those in dataModule.
  template <class T>
  T* find(kit::TModule* m, const char* name) {
    return qobject_cast<T*>(m->findComponent(name));
  }

  QTemporaryDir dir;
  kit::TApplication app;
  kit::ReportRecorder reports{app};
};

TEST_F(AdoTest, MissingFileIsReportedThreeTimesAndEverythingStaysClosed) {
  // Nothing is copied into the folder here, so the path names no file. The connection, the table
  // and the query each fail on it, which makes three reports with one and the same text.
  kit::TModule* m = load(dataModule(dir.filePath("chose.mdb"), "123", "select * from 123"));
  // ASSERT rather than EXPECT, because the lines below index into the list.
  ASSERT_EQ(reports.messages().size(), 3);
  EXPECT_EQ(reports.messages()[0], reports.messages()[1]);
  EXPECT_EQ(reports.messages()[1], reports.messages()[2]);
  EXPECT_FALSE(reports.messages()[0].endsWith('.'));
  EXPECT_FALSE(reports.messages()[0].isEmpty());
  EXPECT_EQ(reports.classNames()[0], "EADOError");
  EXPECT_FALSE(find<kit::TADOConnection>(m, "ADOConnection1")->connected());
  auto* query = find<kit::TADOQuery>(m, "ADOQuery1");
  EXPECT_EQ(query->state(), kit::DataSetState::Inactive);
  EXPECT_TRUE(query->fields().isEmpty());
}

TEST_F(AdoTest, MissingTableIsReportedTwiceWithTheConnectionOpen) {
  // The file exists but has no table "123": the connection opens, and only the table and the query
  // report, hence two.
  kit::TModule* m = load(dataModule(copy("jet4/testV2000.mdb"), "123", "select * from 123"));
  ASSERT_EQ(reports.messages().size(), 2) << reports.messages().join(" | ").toStdString();
  EXPECT_TRUE(find<kit::TADOConnection>(m, "ADOConnection1")->connected());
  EXPECT_FALSE(find<kit::TADOTable>(m, "ADOTable1")->active());
  EXPECT_FALSE(find<kit::TADOQuery>(m, "ADOQuery1")->active());
}

TEST_F(AdoTest, RelativeFileNameOpensFromTheCurrentFolderWithFieldKinds) {
  copy("jet4/testV2000.mdb");
  const QString was = QDir::currentPath();
  // The data source is a bare file name, so the current folder has to be the temporary one while
  // the module loads. It is a process-wide setting, put back before the first ASSERT, which could
  // leave the test early.
  QDir::setCurrent(dir.path());
  kit::TModule* m = load(dataModule("chose.mdb", "Table1", "select * from Table1"));
  QDir::setCurrent(was);
  ASSERT_TRUE(reports.messages().isEmpty()) << reports.messages().join(" | ").toStdString();
  auto* q = find<kit::TADOQuery>(m, "ADOQuery1");
  ASSERT_TRUE(q->active());
  EXPECT_TRUE(find<kit::TADOTable>(m, "ADOTable1")->active());
  EXPECT_TRUE(q->bof());
  EXPECT_FALSE(q->eof());
  EXPECT_EQ(q->recordCount(), 2);
  const std::vector<std::pair<const char*, const char*>> kinds = {
      {"A", "kit::TWideStringField"}, {"C", "kit::TWordField"},   {"D", "kit::TSmallintField"},
      {"E", "kit::TIntegerField"},    {"F", "kit::TFloatField"},  {"G", "kit::TDateTimeField"},
      {"H", "kit::TCurrencyField"},   {"I", "kit::TBooleanField"}};
  for (const auto& [name, kind] : kinds) {
    // Looked up in lower case although the columns are upper case, to check that field names match
    // regardless of case.
    kit::TField* f = q->findField(QString::fromLatin1(name).toLower());
    ASSERT_NE(f, nullptr) << name;
    // className() gives the exact class with its namespace, so a class derived from the expected
    // one would not pass, as it would with qobject_cast.
    EXPECT_STREQ(f->metaObject()->className(), kind) << name;
  }
  EXPECT_EQ(q->fieldByName("A")->size(), 50);
  EXPECT_EQ(q->fieldByName("A")->asString(), "abcdefg");
  EXPECT_EQ(q->fieldByName("E")->asString(), "333333333");
  q->next();
  EXPECT_EQ(q->fieldByName("A")->asString(), "a");
  // The second of two rows is current, so this move finds no further row: eof turns true while the
  // cursor stays on the last row, and "A" still reads "a".
  q->next();
  EXPECT_TRUE(q->eof());
  EXPECT_EQ(q->fieldByName("A")->asString(), "a");
}

TEST_F(AdoTest, Jet3TextIsAnEightBitStringField) {
  kit::TModule* m = load(dataModule(copy("jet3/testV1997.mdb"), "Table1", "select * from Table1"));
  ASSERT_TRUE(reports.messages().isEmpty()) << reports.messages().join(" | ").toStdString();
  kit::TField* a = find<kit::TADOQuery>(m, "ADOQuery1")->fieldByName("A");
  EXPECT_STREQ(a->metaObject()->className(), "kit::TStringField");
  EXPECT_EQ(a->asString(), "a");  // this file stores its rows the other way round
}

TEST_F(AdoTest, ProviderAndCommandFailuresCarryTheirTexts) {
  kit::TADOConnection conn;
  // Setting the string must not throw; the unsupported provider is refused only by open(). The
  // same object is then given a good string, so a failed open must leave it usable.
  conn.setConnectionString("Provider=SQLOLEDB;Data Source=x");
  EXPECT_THROW(conn.open(), kit::EADOError);
  // The path is in double quotes, which the connection must strip from the value.
  conn.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" +
                           copy("jet4/testV2000.mdb") + "\"");
  conn.open();
  EXPECT_TRUE(conn.connected());

  kit::TADOQuery q;
  q.setName("ADOQuery9");
  EXPECT_THROW(q.open(), kit::EDatabaseError);  // no connection
  q.setConnection(&conn);
  // A command that returns no rows cannot be opened as a data set.
  q.setSql({"delete from Table1"});
  // A try block instead of EXPECT_THROW, because the text of the exception is examined too. An
  // exception of another class escapes and fails the test.
  try {
    q.open();
    FAIL() << "opened";
  } catch (const kit::EADOError& e) {
    EXPECT_FALSE(QString::fromUtf8(e.what()).endsWith('.'));
  }
  EXPECT_FALSE(q.active());

  // The password-protected file is refused by the engine.
  kit::TADOConnection locked;
  // Copied under a second name: `conn` still has chose.mdb open, and copy() with its default name
  // would remove and replace that file.
  locked.setConnectionString("Data Source=" + copy("refused/V2000_with-password.mdb", "p.mdb"));
  EXPECT_THROW(locked.open(), kit::EADOError);
}

TEST_F(AdoTest, ClosingTheConnectionClosesItsDataSetsAndDestroyingTheModuleWritesNothing) {
  const QString file = copy("jet4/delTestV2000.mdb");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // TableName takes the plain name, while the SQL needs brackets because TABLE is a reserved word.
  kit::TModule* m = load(dataModule(file, "Table", "select * from [Table]"));
  ASSERT_TRUE(reports.messages().isEmpty()) << reports.messages().join(" | ").toStdString();
  kit::TDataSource source;
  kittest::RecordingLink link;
  link.setDataSource(&source);
  auto* q = find<kit::TADOQuery>(m, "ADOQuery1");
  source.setDataSet(q);
  // The edit is left pending on purpose: deleting the module must drop it rather than post it.
  q->edit();
  q->fieldByName("a")->setAsString("never written");
  // `source` and `link` outlive the module, so they must let go of the query as it is destroyed;
  // the next two checks look for that.
  delete m;
  EXPECT_EQ(source.dataSet(), nullptr);
  EXPECT_FALSE(link.active());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

// Values of column `column` of every row of `table`, read through a fresh connection.
QStringList columnOf(const QString& file, const QString& table, const QString& column) {
  // A connection of its own sees what has reached the file, not the snapshot of the data set that
  // wrote it. Declared before the table, so it is destroyed after it.
  kit::TADOConnection conn;
  conn.setConnectionString("Data Source=" + file);
  kit::TADOTable t;
  t.setConnection(&conn);
  t.setTableName(table);
  t.open();
  QStringList out;
  // A null value comes out as an empty string, so it cannot be told from empty text here.
  for (; !t.eof(); t.next()) out << t.fieldByName(column)->asString();
  return out;
}

TEST_F(AdoTest, PostWritesTheRowAndInsertAppendsOne) {
  const QString file = copy("jet4/delTestV2000.mdb");
  kit::TADOConnection conn;
  conn.setConnectionString("Data Source=" + file);
  kit::TADOQuery q;
  q.setConnection(&conn);
  q.setSql({"select * from [Table]"});
  q.open();
  q.edit();
  q.fieldByName("a")->setAsString("中文");
  q.next();  // posts, then moves
  EXPECT_EQ(q.fieldByName("a")->asString(), "v");
  // Inserted while the second row is current, yet the new row ends up last in the file, as the
  // column lists below show.
  q.insert();
  q.fieldByName("b")->setAsString("new");
  q.post();
  EXPECT_EQ(q.fieldByName("b")->asString(), "new");
  EXPECT_TRUE(q.fieldByName("a")->isNull());
  EXPECT_EQ(q.recordCount(), 3);
  // Read while `q` is still open, so the rows must be written by post, not on closing. The last
  // entry is the null "a" of the new row.
  EXPECT_EQ(columnOf(file, "Table", "a"), (QStringList{"中文", "v", ""}));
  EXPECT_EQ(columnOf(file, "Table", "b"), (QStringList{"y", "u", "new"}));
}

// A date typed in the window is stored as Access stores it: before 1899-12-30 the whole
// part counts the days back and the fraction the time of day forward, so 1899-12-29 06:00
// is -1.25 (-0.75 would be 1899-12-30 18:00 to Access); the engine reads it back so.
TEST_F(AdoTest, TypedDatesAreStoredAsJetDayNumbers) {
  // One copy serves all the cases; each overwrites "G" in the first row.
  const QString file = copy("jet4/testV2000.mdb");
  const struct {
    const char* typed;
    double days;
    const char* shown;
  } cases[] = {{"1899-12-29 06:00", -1.25, "1899-12-29 06:00:00"},
               {"1899-12-28 18:00:00", -2.75, "1899-12-28 18:00:00"},
               {"1899-12-30 18:00", 0.75, "1899-12-30 18:00:00"},
               {"1900-01-01", 2.0, "1900-01-01 00:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    {
      // The inner block closes the query and the connection before the engine opens the file
      // directly.
      kit::TADOConnection conn;
      conn.setConnectionString("Data Source=" + file);
      kit::TADOQuery q;
      q.setConnection(&conn);
      q.setSql({"select * from Table1"});
      q.open();
      q.edit();
      q.fieldByName("G")->setAsString(QString::fromUtf8(c.typed));
      q.post();
      EXPECT_EQ(q.fieldByName("G")->asString(), c.shown);
    }
    const auto db = mdb::Database::open(file.toStdString());
    const auto rs = db->openTable("Table1");
    const int g = rs->findColumn("G");
    // Must stop here on a negative index, which the cast below would turn into a huge one.
    ASSERT_GE(g, 0);
    const mdb::Value value = rs->value(static_cast<std::size_t>(g));
    const mdb::DateTime* stored = value.as<mdb::DateTime>();
    ASSERT_NE(stored, nullptr);
    // Exact comparison works because the day numbers are whole quarters, which a double holds
    // exactly. For example, -2.75 is two days back to 1899-12-28 plus 0.75 of a day, 18:00.
    EXPECT_EQ(stored->days, c.days);
    EXPECT_EQ(columnOf(file, "Table1", "G").front(), c.shown);
  }
}

// Another program changed the row after the snapshot was read: the write is refused,
// the edit stays with its values, and every move tries the post again.
TEST_F(AdoTest, RefusedWriteKeepsTheEditAndTheStoredRow) {
  const QString file = copy("jet4/delTestV2000.mdb");
  kit::TADOConnection mine, theirs;
  kit::TADOQuery q, other;
  q.setName("ADOQuery1");
  // Both queries open before either writes, so both snapshots hold "z" in the first row.
  for (auto [c, d] : {std::pair{&mine, &q}, std::pair{&theirs, &other}}) {
    c->setConnectionString("Data Source=" + file);
    d->setConnection(c);
    d->setSql({"select * from [Table]"});
    d->open();
  }
  other.edit();
  other.fieldByName("a")->setAsString("theirs");
  other.post();

  q.edit();
  q.fieldByName("a")->setAsString("mine");
  // Two rounds show that a refusal leaves the edit as it was, so the second move runs into the
  // same refusal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      q.next();
      // Unlike FAIL, this does not return, so the state checks below still run.
      ADD_FAILURE() << "the write went through";
    } catch (const kit::EDatabaseError& e) {
      const QString text = QString::fromUtf8(e.what());
      EXPECT_FALSE(text.isEmpty());
      EXPECT_FALSE(text.startsWith("ADOQuery1:")) << e.what();  // the provider's own text
    }
    EXPECT_EQ(q.state(), kit::DataSetState::Edit);
    EXPECT_TRUE(q.modified());
    EXPECT_EQ(q.fieldByName("a")->asString(), "mine");
    // Still on the first row: the move does not happen when its post is refused.
    EXPECT_TRUE(q.bof());
  }
  EXPECT_EQ(columnOf(file, "Table", "a"), (QStringList{"theirs", "v"}));
  q.cancel();
  // Cancel goes back to "z", the value read at opening, not to the "theirs" now in the file.
  EXPECT_EQ(q.fieldByName("a")->asString(), "z");  // its own snapshot
}

}  // namespace
