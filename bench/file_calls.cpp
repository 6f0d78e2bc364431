// The engine's calls on files for what a class does most, counted (file_calls.h): opening
// the bank and showing the first question as the window does, one post of the window's
// question set, and one `examdb update`. On a share each call is a request the engine waits
// for, so the counts are round trips; those made under the write lock are what other PCs
// wait through. Runs on a copy of the 1,000-question bank in FOLDER (a mounted share to
// measure one; this machine's temporary folder by default).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/file_calls.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"

namespace {

namespace fs = std::filesystem;

void row(const char* what, const mdb::FileCalls& c) {
  const mdb::FileCallCounts& t = c.total;
  std::printf("%-30s %5llu %6llu %6llu %7llu %5llu %5llu %5llu   %5llu\n", what,
              static_cast<unsigned long long>(t.all()), static_cast<unsigned long long>(t.reads),
              static_cast<unsigned long long>(t.writes), static_cast<unsigned long long>(t.flushes),
              static_cast<unsigned long long>(t.locks), static_cast<unsigned long long>(t.names),
              static_cast<unsigned long long>(t.other),
              static_cast<unsigned long long>(c.underWriteLock.all()));
}

template <class F>
void counted(const char* what, F&& f) {
  const mdb::FileCalls before = mdb::fileCalls();
  f();
  row(what, mdb::fileCalls() - before);
}

}  // namespace

int main(int argc, char** argv) {
  if (!mdb::startRuntime()) return 1;
  const fs::path dir = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) /
                       ("file-calls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bank = (dir / "chose.mdb").string();
  fs::copy_file(fs::path(EXAM_FIXTURES) / "banks/jet4-1000-questions.mdb", bank);
  std::printf("%-30s %5s %6s %6s %7s %5s %5s %5s   %5s\n", "", "all", "reads", "writes", "flushes",
              "locks", "names", "other", "under the write lock");
  {
    std::shared_ptr<mdb::Database> db;
    std::unique_ptr<mdb::Recordset> rs;
    counted("open, first question", [&] {
      db = mdb::Database::open(bank);
      rs = db->openQuery("select * from 123");
      (void)rs->value(static_cast<std::size_t>(rs->findColumn("question")));
    });
    const auto a = static_cast<std::size_t>(rs->findColumn("a"));
    counted("one post (update)", [&] { rs->update({{a, mdb::Value("甲")}}); });
    counted("one post (append)", [&] { rs->append({{a, mdb::Value("乙")}}); });
  }
  counted("examdb update (one row)", [&] {
    const auto write = mdb::Database::write(bank);
    auto& table = write->table("123");
    const auto id = static_cast<std::size_t>(table.findColumn("ID"));
    const auto answer = static_cast<std::size_t>(table.findColumn("answer"));
    table.update(id, [](const mdb::Value& v) { return v == mdb::Value(std::int64_t{500}); },
                 {{answer, mdb::Value(std::string("B"))}});
    write->commit();
  });
  std::error_code ec;
  fs::remove_all(dir, ec);
  mdb::stopRuntime();
  return 0;
}
