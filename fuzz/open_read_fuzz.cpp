// Fuzzes the reading half of the engine: open a file, list its tables, read every
// definition and every value of every row, through a snapshot and straight through. A damaged file
// may only end in mdb::Error; anything else (a crash, another exception, a hang, a huge allocation)
// is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/engine_target.h"
#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/recordset.h"

namespace {

// The input goes into one in-memory file, rewritten for every run; the engine opens it by
// path like any other file.
struct InputFile {
  int fd = -1;
  std::string path;
  InputFile() {
    fd = ::memfd_create("fuzz.mdb", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~InputFile() { ::close(fd); }
  void write(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

// Takes rows as an exporter does, text written in place into room of exactly the size
// asked for, so that the sanitizer sees any byte written past it.
class DiscardingSink : public mdb::TableSink {
 public:
  void start(const mdb::TableDef&) override {}
  void endRow() override {}
  void null(std::size_t) override {}
  void text(std::size_t, std::string_view) override {}
  void value(std::size_t, const mdb::Value& v) override { (void)v.toText(); }
  char* textRoom(std::size_t, std::size_t capacity) override {
    room_ = std::make_unique<char[]>(capacity);
    return room_.get();
  }
  void textWritten(std::size_t, std::size_t, bool) override {}

 private:
  std::unique_ptr<char[]> room_;
};

void readTable(mdb::Database& db, const std::string& name) {
  try {
    DiscardingSink sink;
    db.readTable(name, sink);
  } catch (const mdb::Error&) {
  }
  const mdb::TableDef def = db.table(name);
  for (const mdb::Column& c : def.columns) (void)mdb::kindName(c.kind);
  const auto rs = db.openTable(name);
  for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
    (void)rs->bookmark();
    for (std::size_t i = 0; i < rs->columns().size(); ++i) (void)rs->value(i).toText();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  input.write(data, size);
  std::shared_ptr<mdb::Database> db;
  try {
    db = mdb::Database::open(input.path);
  } catch (const mdb::Error&) {
    return 0;
  }
  std::vector<std::string> names;
  try {
    names = db->tableNames();
  } catch (const mdb::Error&) {
    return 0;
  }
  // One damaged table must not keep the others from being read.
  for (const std::string& name : names) {
    try {
      readTable(*db, name);
    } catch (const mdb::Error&) {
    }
  }
  return 0;
}
