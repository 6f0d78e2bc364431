#pragma once
// An in-memory snapshot and a dataset over it, plus a data link that records the notices
// it hears, for testing dataset logic without a database file.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QStringList>

#include "kit/dataset.h"
#include "kit/datasource.h"
#include "mdb/error.h"
#include "mdb/recordset.h"

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join(", ").toStdString() << '}';
}

namespace kittest {

struct MemoryTable {
  mdb::TableDef def;
  std::vector<std::vector<mdb::Value>> rows;
  bool canUpdate = true;
  std::string refuseWith;  // non-empty: update/append throw mdb::Error with it
  int writes = 0;          // successful update/append calls
  int failReadAt = -1;     // value() of this row throws
};

class MemoryRecordset : public mdb::Recordset {
 public:
  explicit MemoryRecordset(MemoryTable& t) : t_(t), pos_(t.rows.empty() ? 0 : 1) {}
  const mdb::TableDef& table() const override { return t_.def; }
  std::size_t size() const override { return t_.rows.size(); }
  // pos_: 0 = bof, 1..n = row, n+1 = eof
  bool bof() const override { return pos_ == 0 || t_.rows.empty(); }
  bool eof() const override { return pos_ > t_.rows.size() || t_.rows.empty(); }
  void moveFirst() override { pos_ = t_.rows.empty() ? 1 : 1; }
  void moveLast() override { pos_ = t_.rows.size(); }
  void moveNext() override {
    if (pos_ <= t_.rows.size()) ++pos_;
  }
  void movePrior() override {
    if (pos_ > 0) --pos_;
  }
  mdb::Bookmark bookmark() const override { return static_cast<mdb::Bookmark>(pos_ - 1); }
  void moveTo(mdb::Bookmark b) override { pos_ = b + 1; }
  mdb::Value value(std::size_t column) const override {
    if (static_cast<int>(pos_ - 1) == t_.failReadAt) throw mdb::Error("Disk error.  ");
    return t_.rows.at(pos_ - 1).at(column);
  }
  bool canUpdate() const override { return t_.canUpdate; }
  void update(const std::vector<mdb::Assignment>& a) override {
    if (!t_.refuseWith.empty()) throw mdb::Error(t_.refuseWith);
    for (const auto& x : a) t_.rows.at(pos_ - 1).at(x.column) = x.value;
    ++t_.writes;
  }
  void append(const std::vector<mdb::Assignment>& a) override {
    if (!t_.refuseWith.empty()) throw mdb::Error(t_.refuseWith);
    t_.rows.emplace_back(t_.def.columns.size());
    for (const auto& x : a) t_.rows.back().at(x.column) = x.value;
    pos_ = t_.rows.size();
    ++t_.writes;
  }

 private:
  MemoryTable& t_;
  std::size_t pos_;
};

class MemoryDataSet : public kit::TDataSet {
 public:
  explicit MemoryDataSet(MemoryTable& t, kit::TComponent* owner = nullptr)
      : kit::TDataSet(owner), t_(t) {}

 protected:
  std::unique_ptr<mdb::Recordset> openRecordset() override {
    return std::make_unique<MemoryRecordset>(t_);
  }

 private:
  MemoryTable& t_;
};

// A table of text columns named `names`, each of length `length`, with `rows`.
inline MemoryTable textTable(const std::vector<std::string>& names,
                             const std::vector<std::vector<std::string>>& rows,
                             std::uint16_t length = 50) {
  MemoryTable t;
  t.def.name = std::string("T");  // GCC 12 -O3 reports a false overlap for = "T"
  for (const auto& n : names) {
    mdb::Column c;
    c.name = n;
    c.kind = mdb::Kind::Text;
    c.length = length;
    t.def.columns.push_back(c);
  }
  for (const auto& r : rows) {
    std::vector<mdb::Value> vals;
    for (const auto& s : r) vals.emplace_back(s);
    t.rows.push_back(vals);
  }
  return t;
}

// Records notices as short words: "active", "inactive", "editing", "browsing",
// "record", "field:<name>", "set", "scroll", "update", "check".
class RecordingLink : public kit::TDataLink {
 public:
  QStringList heard;
  std::function<void()> onUpdate;  // runs inside updateData

 protected:
  void activeChanged() override { heard << (active() ? "active" : "inactive"); }
  void editingChanged() override { heard << (editing() ? "editing" : "browsing"); }
  void recordChanged(kit::TField* f) override {
    heard << (f ? "field:" + f->fieldName() : QStringLiteral("record"));
  }
  void dataSetChanged() override { heard << "set"; }
  void dataSetScrolled() override { heard << "scroll"; }
  void updateData() override {
    heard << "update";
    if (onUpdate) onUpdate();
  }
  void checkBrowseMode() override { heard << "check"; }
};

}  // namespace kittest
