// The whole program over the server: the stored window and data module unchanged, the
// server named by the program's setting.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest/QTest>

#include "app/database_setting.h"
#include "app/shell.h"
#include "kit/ado.h"
#include "kit/form.h"
#include "server.h"
#include "store/Unit2.h"
#include "window/Unit1.h"

namespace {

TEST(Setting, TheVariableWinsThenTheFirstLineOfTheFileElseTheFile) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write("# the school's server\n\n  service=exam  \nignored\n");
  file.close();
  qunsetenv("EXAM_DATABASE");
  EXPECT_EQ(exam::databaseSetting(file.fileName()), "service=exam");
  EXPECT_EQ(exam::databaseSetting("/nonexistent/connection"), "");
  qputenv("EXAM_DATABASE", "host=db dbname=exam sslmode=verify-full");
  EXPECT_EQ(exam::databaseSetting(file.fileName()), "host=db dbname=exam sslmode=verify-full");
  qputenv("EXAM_DATABASE", "");  // set and empty: the file, whatever /etc says
  EXPECT_EQ(exam::databaseSetting(file.fileName()), "");
  qunsetenv("EXAM_DATABASE");
}

TEST(Program, TheStoredWindowShowsTheServersQuestionsAndNextSavesTheEdit) {
  pgtest::Schema db;
  db.questions();
  QTemporaryDir empty;  // no chose.mdb in the current folder
  const QString was = QDir::currentPath();
  QDir::setCurrent(empty.path());
  QStringList errors;
  exam::Shell shell("/usr/bin/exam",
                    exam::Boxes{[&](const QString&, const QString& m) { errors << m; },
                                [&](const QString& t) { errors << t; }});
  kit::TADOConnection::setServerInPlaceOfFiles(QString::fromStdString(db.conninfo()));
  QStringList shown;
  const int code = shell.run([&](kit::TApplication& app) {
    app.createModule(Form1);
    app.createModule(dm2);
    QTimer::singleShot(0, [&] {
      shown << Form1->DBEdit1->lineEdit()->text() << Form1->DBEdit2->lineEdit()->text();
      Form1->DBEdit1->lineEdit()->setFocus();
      Form1->DBEdit1->lineEdit()->selectAll();
      QTest::keyClicks(Form1->DBEdit1->lineEdit(), "typed by a student");
      Form1->DataSetNext1->execute();
      shown << Form1->DBEdit1->lineEdit()->text();
      Form1->window()->close();
    });
  });
  kit::TADOConnection::setServerInPlaceOfFiles({});
  QDir::setCurrent(was);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
  EXPECT_EQ(shown, QStringList({QStringLiteral("中国的首都是哪里？"), QStringLiteral("北京"),
                                QStringLiteral("Two plus two?")}));
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "typed by a student");
}

}  // namespace
