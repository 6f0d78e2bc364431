#pragma once
// Small question banks made on the fly in a temporary folder that becomes the current
// one (the connection names chose.mdb without a folder).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/recordset.h"

namespace testbank {

using Row = std::vector<std::optional<std::string>>;  // nullopt: null

inline std::vector<mdb::NewColumn> questionColumns(std::uint16_t length = 255) {
  std::vector<mdb::NewColumn> cols;
  for (const char* n : {"question", "a", "b", "c", "d"})
    cols.push_back({n, mdb::Kind::Text, length});
  return cols;
}

// Writes `path` with one table of `columns` holding `rows`.
inline void make(const std::string& path, const std::string& table,
                 const std::vector<mdb::NewColumn>& columns, const std::vector<Row>& rows) {
  mdb::Database::create(path, {mdb::NewTable{table, columns, std::nullopt}});
  auto db = mdb::Database::open(path);
  auto rs = db->openTable(table);
  for (const Row& row : rows) {
    std::vector<mdb::Assignment> a;
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i])
        a.push_back({i, columns[i].kind == mdb::Kind::Long
                            ? mdb::Value(static_cast<std::int64_t>(std::stoll(*row[i])))
                            : mdb::Value(*row[i])});
    rs->append(a);
  }
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A temporary folder made current for the life of the object.
class Folder {
 public:
  Folder() : saved_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~Folder() { QDir::setCurrent(saved_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString saved_;
};

}  // namespace testbank

#include <QTest>

#include "kit/application.h"
#include "store/Unit2.h"
#include "window/Unit1.h"

namespace testbank {

// The two modules as the program makes them, with reports recorded instead of shown.
class Exam {
 public:
  Exam() : recorder_(app_) {}
  ~Exam() { app_.destroyModules(); }
  Exam(const Exam&) = delete;
  Exam& operator=(const Exam&) = delete;

  void create() {
    app_.createModule(Form1);
    app_.createModule(dm2);
  }
  void show() {
    Form1->show();
    (void)QTest::qWaitForWindowActive(Form1->window());
  }
  kit::TDBEdit* edit(int n) const {
    kit::TDBEdit* e[] = {Form1->DBEdit1, Form1->DBEdit2, Form1->DBEdit3, Form1->DBEdit4,
                         Form1->DBEdit5};
    return e[n - 1];
  }
  QLineEdit* line(int n) const { return edit(n)->lineEdit(); }
  QString text(int n) const { return line(n)->text(); }
  kit::TDataSet* set() const { return dm2 ? dm2->ADOQuery1 : nullptr; }
  // The main loop's idle pass, as the shell runs it before waiting.
  void idle() const { Form1->updateActions(); }
  kit::TBitBtn* prior() const { return Form1->BitBtn1; }
  kit::TBitBtn* next() const { return Form1->BitBtn2; }
  QStringList reports() const { return recorder_.messages(); }
  kit::TApplication& app() { return app_; }

 private:
  kit::TApplication app_;
  kit::ReportRecorder recorder_;
};

}  // namespace testbank
