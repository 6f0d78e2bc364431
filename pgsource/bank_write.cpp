// An import's write into a bank's file: the engine's own, passed through.
#include <utility>

#include "mdb/database.h"
#include "pgsource/write.h"

namespace pgsource {
namespace {

// Adapts the engine's write and table objects to the import's interfaces, forwarding each call. A
// BankWrite hands out tables that it keeps itself, so a table reference must not outlive its
// write. bankWrite returns a write that owns the engine's, while createBank lends one to its
// callback.
class BankTable : public TableWrite {
 public:
  explicit BankTable(mdb::TableWrite& t) : t_(t) {}
  const mdb::TableDef& def() const override { return t_.def(); }
  int findColumn(std::string_view name) const override { return t_.findColumn(name); }
  // The string argument is unnamed and dropped: it has no effect on the row.
  void append(const std::vector<mdb::Assignment>& values, mdb::GivenAutoNumbers given,
              const std::string&) override {
    t_.append(values, given);
  }
  std::size_t updateEach(
      const std::function<std::vector<mdb::Assignment>(const std::vector<mdb::Value>&)>& change)
      override {
    return t_.updateEach(change);
  }

 private:
  mdb::TableWrite& t_;
};

class BankWrite : public Write {
 public:
  BankWrite(mdb::DatabaseWrite& w, std::string path) : w_(w), path_(std::move(path)) {}
  std::string name() const override { return path_; }
  std::vector<std::string> tableNames() override { return w_.tableNames(); }
  void addTable(const mdb::NewTable& table) override { w_.addTable(table); }
  TableWrite& table(std::string_view name) override {
    mdb::TableWrite& t = w_.table(name);
    // Matched by the engine object's address, not by name: two names that give the same engine
    // table share one wrapper.
    for (const auto& b : tables_)
      if (&b.first == &t) return *b.second;
    return *tables_.emplace_back(t, std::make_unique<BankTable>(t)).second;
  }
  void commit() override { w_.commit(); }

 private:
  mdb::DatabaseWrite& w_;
  std::string path_;
  // Held by pointer so that references handed out by table() survive the vector's growth.
  std::vector<std::pair<mdb::TableWrite&, std::unique_ptr<BankTable>>> tables_;
};

// The write and its owner together.
class OwnedBankWrite : public BankWrite {
 public:
  // The base is built first, so *w is read before w is moved into owned_.
  OwnedBankWrite(std::unique_ptr<mdb::DatabaseWrite> w, std::string path)
      : BankWrite(*w, std::move(path)), owned_(std::move(w)) {}

 private:
  std::unique_ptr<mdb::DatabaseWrite> owned_;
};

}  // namespace

std::unique_ptr<Write> bankWrite(std::unique_ptr<mdb::DatabaseWrite> w, std::string path) {
  return std::make_unique<OwnedBankWrite>(std::move(w), std::move(path));
}

void createBank(const std::string& path, const std::vector<mdb::NewTable>& tables,
                const std::function<void(Write&)>& fill) {
  mdb::Database::create(path, tables, [&](mdb::DatabaseWrite& w) {
    // Lives only for this callback: fill must not keep the write or its tables.
    BankWrite write(w, path);
    fill(write);
  });
}

}  // namespace pgsource
