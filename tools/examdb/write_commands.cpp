// examdb import (into a bank or onto a server), update and check: the commands that change or
// verify a question bank.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/jet_users.h"
#include "mdb/names.h"
#include "mdb/words.h"
#include "pgsource/settings.h"
#include "pgsource/source.h"
#include "pgsource/write.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/import_rows.h"
#include "tools/examdb/io/csv/text_input.h"
#include "tools/examdb/io/table_files.h"
#include "tools/examdb/options.h"
#include "tools/examdb/progress.h"
#include "tools/examdb/server/server_link.h"
#include "tools/examdb/text_out.h"

namespace examdb {
namespace {

// The question table a new bank gets.
mdb::NewTable questionTable(const std::string& name) {
  mdb::NewTable t;
  t.name = name;
  t.columns.push_back({"ID", mdb::Kind::Long, 0, true});
  for (const char* c : {"question", "a", "b", "c", "d", "answer"})
    t.columns.push_back({c, mdb::Kind::Text, 255, false});
  t.primaryKey = 0;
  return t;
}

// A value of column `col` from a value of the input (`typed`: a sheet's number, date or
// yes/no value) or else from its text, as the engine reads one; throws std::runtime_error
// naming the text when it is not one.
mdb::Value fromText(const mdb::Column& col, const std::string& text,
                    const mdb::Value* typed = nullptr) {
  switch (col.kind) {
    case mdb::Kind::Text:
    case mdb::Kind::Memo:
    case mdb::Kind::Byte:
    case mdb::Kind::Integer:
    case mdb::Kind::Long:
    case mdb::Kind::Single:
    case mdb::Kind::Double:
    case mdb::Kind::Currency:
    case mdb::Kind::Boolean:
    case mdb::Kind::DateTime:
    case mdb::Kind::Numeric:  // a server's bigint among them
      if (std::optional<mdb::Value> v =
              typed ? typed->to(col.kind) : mdb::Value::parse(col.kind, text))
        return std::move(*v);
      throw std::runtime_error(
          mdb::words(tr_("'%s' is not a value of column '%s'."), text.c_str(), col.name.c_str()));
    default:
      throw std::runtime_error(
          mdb::words(tr_("Column '%s' is of a type examdb cannot write."), col.name.c_str()));
  }
}

}  // namespace

std::unique_ptr<RowSource> openImportRows(const ParsedArgs& a, const std::string& path) {
  std::optional<Encoding> encoding;
  if (const auto& names = a.values("--encoding"); !names.empty()) {
    if (names.size() > 1) throw UsageError(tr_("only one --encoding is allowed"));
    const auto named = encodingNamed(names[0]);
    if (!named)
      throw UsageError(mdb::words(tr_("unknown encoding '%s'; examdb reads %s"), names[0].c_str(),
                                  std::string(kEncodingNames).c_str()));
    encoding = *named;
  }
  if (a.values("--sheet").size() > 1) throw UsageError(tr_("only one --sheet is allowed"));
  const std::string sheet = a.has("--sheet") ? a.values("--sheet")[0] : "";
  return openRows(path, encoding, sheet);
}

namespace {

bool emptyRow(const Fields& row) {
  for (const auto& f : row)
    if (f && !f->empty()) return false;
  return true;
}

}  // namespace

bool nextImportRow(RowSource& rows, Fields& row, std::size_t fields, std::size_t* skipped) {
  while (rows.next(row)) {
    if (row.size() == 1 && !row[0] && fields > 1) continue;  // a blank line
    // A row of empty fields (",,,,,": what a spreadsheet saves for a row once touched).
    if (emptyRow(row)) {
      if (skipped) ++*skipped;
      continue;
    }
    if (row.size() != fields)
      throw std::runtime_error(mdb::words(tr_("%s: %s fields where the header has %s."),
                                          rows.where().c_str(), std::to_string(row.size()).c_str(),
                                          std::to_string(fields).c_str()));
    return true;
  }
  return false;
}

namespace {

std::string modeText(mode_t mode) {
  std::string rwx;
  for (int shift = 6; shift >= 0; shift -= 3) {
    rwx += (mode >> shift) & 4 ? 'r' : '-';
    rwx += (mode >> shift) & 2 ? 'w' : '-';
    rwx += (mode >> shift) & 1 ? 'x' : '-';
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode & 0777));
  return rwx + " (" + octal + ")";
}

std::string userName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

// A write into the bank at `path`; a bank the user cannot change is named with its owner
// and mode, or its folder's, and what to do.
std::unique_ptr<mdb::DatabaseWrite> writeInto(const std::string& path) {
  try {
    return mdb::Database::write(path);
  } catch (const mdb::Error& e) {
    if (e.kind() != mdb::ErrorKind::ReadOnly) throw;
    struct stat st {};
    const std::string folder = std::filesystem::path(path).parent_path().empty()
                                   ? std::string(".")
                                   : std::filesystem::path(path).parent_path().string();
    const std::string you = userName(::geteuid());
    if (::access(path.c_str(), W_OK) != 0 && ::stat(path.c_str(), &st) == 0)
      throw mdb::Error(mdb::ErrorKind::ReadOnly,
                       mdb::words(tr_("'%s' is read-only for %s: it belongs to %s, mode %s. Its "
                                      "owner can let you write it (chmod g+w, with you in its "
                                      "group), or work on a copy."),
                                  path.c_str(), you.c_str(), userName(st.st_uid).c_str(),
                                  modeText(st.st_mode).c_str()));
    if (::access(folder.c_str(), W_OK) != 0 && ::stat(folder.c_str(), &st) == 0)
      throw mdb::Error(mdb::ErrorKind::ReadOnly,
                       mdb::words(tr_("The folder '%s' of '%s' is read-only for %s: it belongs "
                                      "to %s, mode %s, and a write puts its undo copy beside the "
                                      "bank. Its owner can let you write in it, or work on a copy "
                                      "elsewhere."),
                                  folder.c_str(), path.c_str(), you.c_str(),
                                  userName(st.st_uid).c_str(), modeText(st.st_mode).c_str()));
    throw;
  }
}

// UTF-16 units of `utf8`: the characters a Text column counts.
std::size_t textLength(const std::string& utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// A value as its text, with null told apart: what two rows are compared by. `fold`: an
// empty text is taken for null, as a spreadsheet, which cannot tell them apart, shows it.
std::optional<std::string> textOf(const mdb::Value& v, mdb::Kind kind, bool fold = false) {
  if (v.isNull()) return std::nullopt;
  std::string text;
  v.appendText(text, kind);
  if (fold && text.empty() && (kind == mdb::Kind::Text || kind == mdb::Kind::Memo))
    return std::nullopt;
  return text;
}

constexpr std::size_t kNamed = 5;  // rows a message names at most

// Where `count` rows of a list stand, the first of them `wheres`, for a message: "line 2,
// 3 and 9", "line 2, 3, 4, 5, 6 and 15 more".
std::string someLines(const std::vector<std::string>& wheres, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < wheres.size(); ++i) {
    const std::string& w = wheres[i];
    out += (i == 0 ? "" : i + 1 == count ? tr_(" and ") : tr_(", "));
    out += i == 0 ? w : w.substr(w.rfind(' ') + 1);  // "line 2", then the numbers
  }
  if (count > wheres.size())
    out += mdb::words(tr_(" and %s more"), std::to_string(count - wheres.size()).c_str());
  return out;
}

std::uint64_t hashOf(const std::vector<std::optional<std::string>>& texts) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto& t : texts) {
    const std::string_view s = t ? std::string_view(*t) : std::string_view("\x01null", 5);
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;  // between fields
  }
  return h;
}

// An Access 2007-2019 bank, by its header's version byte: the engine makes no table in
// one, and says so better than a refusal of the name would.
bool isAce(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char version = 0;
  const bool read =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, &version, 1, 0x14) == 1;
  ::close(fd);
  return read && version >= 2;
}

// What the bank holds, as a list's columns show it, read before the import's write from a
// snapshot (nothing kept of the rows but two hashes each): a list imported twice is told
// by its rows' text, and an --update tells a row left as it was from one changed.
struct HeldRows {
  std::vector<std::size_t> columns;  // the list's fields' columns, as the hashes took them
  std::optional<std::size_t> keyField;
  std::vector<std::uint64_t> texts;                            // of each row, sorted
  std::vector<std::pair<std::uint64_t, std::uint64_t>> byKey;  // key's hash, row's; sorted
  bool holds(std::uint64_t text) const {
    return std::binary_search(texts.begin(), texts.end(), text);
  }
  // The row's hash of the row whose key hashes to `key`, and its place; nullopt for none.
  std::optional<std::pair<std::uint64_t, std::size_t>> row(std::uint64_t key) const {
    const auto at = std::lower_bound(byKey.begin(), byKey.end(), std::pair{key, std::uint64_t{0}});
    if (at == byKey.end() || at->first != key) return std::nullopt;
    return std::pair{at->second, static_cast<std::size_t>(at - byKey.begin())};
  }
};

class HeldRowsSink : public mdb::TableSink {
 public:
  HeldRowsSink(HeldRows& out, const std::vector<mdb::Column>& columns, bool fold)
      : out_(out), fold_(fold), kinds_(columns.size()), field_(columns.size(), SIZE_MAX) {
    for (std::size_t c = 0; c < columns.size(); ++c) kinds_[c] = columns[c].kind;
    for (std::size_t i = 0; i < out.columns.size(); ++i) field_[out.columns[i]] = i;
    texts_.resize(out.columns.size());
  }
  void start(const mdb::TableDef&) override {}
  void null(std::size_t c) override { set(c, std::nullopt); }
  void text(std::size_t c, std::string_view utf8) override {
    if (field_[c] == SIZE_MAX) return;
    if (fold_ && utf8.empty())
      set(c, std::nullopt);
    else
      set(c, std::string(utf8));
  }
  void value(std::size_t c, const mdb::Value& v) override {
    if (field_[c] != SIZE_MAX) set(c, textOf(v, kinds_[c]));
  }
  void endRow() override {
    plain_.clear();
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (i != out_.keyField) plain_.push_back(texts_[i]);
    const std::uint64_t row = hashOf(plain_);
    out_.texts.push_back(row);
    if (out_.keyField && texts_[*out_.keyField])
      out_.byKey.emplace_back(hashOf({texts_[*out_.keyField]}), row);
    for (auto& t : texts_) t.reset();
  }

 private:
  void set(std::size_t c, std::optional<std::string> text) {
    if (field_[c] != SIZE_MAX) texts_[field_[c]] = std::move(text);
  }
  HeldRows& out_;
  bool fold_;
  std::vector<mdb::Kind> kinds_;
  std::vector<std::size_t> field_;  // of each column, the list's field; SIZE_MAX for none
  std::vector<std::optional<std::string>> texts_, plain_;
};

// The rows of table `name` of `source` as HeldRows for the list's `header`; empty where
// the table is missing or the header names a column the table lacks (the import then makes
// it, or says what is wrong).
HeldRows heldRows(pgsource::Source& source, const std::string& name, const Fields& header,
                  bool update, bool fold) {
  HeldRows held;
  bool exists = false;
  for (const std::string& n : source.tableNames()) exists = exists || mdb::sameName(n, name);
  if (!exists) return held;
  const mdb::TableDef def = source.table(name);
  std::optional<std::size_t> key;
  for (const mdb::Index& index : def.indexes)
    if (index.primaryKey && index.columns.size() == 1) key = index.columns[0].column;
  for (const auto& h : header) {
    std::optional<std::size_t> at;
    for (std::size_t c = 0; c < def.columns.size(); ++c)
      if (mdb::sameName(def.columns[c].name, h.value_or(""))) at = c;
    if (!at) return {};
    if (update && at == key) held.keyField = held.columns.size();
    held.columns.push_back(*at);
  }
  HeldRowsSink sink(held, def.columns, fold);
  source.readTable(def.name, sink);
  std::sort(held.texts.begin(), held.texts.end());
  std::sort(held.byKey.begin(), held.byKey.end());
  return held;
}

}  // namespace

int importCsv(Args args) {
  const ParsedArgs a(args,
                     {{"--encoding", KnownOption::kOneValue},
                      {"--sheet", KnownOption::kOneValue},
                      {"--update", KnownOption::kFlag},
                      {"--create-table", KnownOption::kFlag}},
                     3);
  const std::string& dbPath = a[0];
  const std::string& tableName = a[1];
  const std::string& csvPath = a[2];
  const bool update = a.has("--update");
  const bool server = pgsource::namesServer(dbPath);
  // CSV or a workbook, told by its content. Its header is read before anything is
  // written, so a file that has none fails with nothing created or changed.
  const std::unique_ptr<RowSource> rows = openImportRows(a, csvPath);
  const Fields header = rows->header();
  Fields row;
  // A sheet's empty cell is the bank's empty text as much as its null.
  const bool fold = !rows->tellsEmptyFromNull();
  // What the rows are compared with; none for a bank yet to be made.
  std::shared_ptr<pgsource::Source> source;
  if (server) {
    source = pgsource::serverSource(dbPath, kServerBounds);
  } else {
    try {
      source = pgsource::bankSource(mdb::Database::open(dbPath));
    } catch (const mdb::Error& e) {
      if (e.kind() != mdb::ErrorKind::NotFound) throw;
    }
  }
  const HeldRows held = source ? heldRows(*source, tableName, header, update, fold) : HeldRows{};
  if (!server) source.reset();  // the write opens the bank for itself

  // The rows go in within one write: into an existing file or the server's transaction,
  // or into a new file before it gets its name, so a cut-off import leaves no half-made
  // bank behind and nothing on the server.
  std::size_t appended = 0, changed = 0, same = 0, skipped = 0;
  std::vector<std::string> again;     // the first rows appended that the bank held already
  std::size_t repeated = 0;           // and how many
  std::vector<std::string> notNamed;  // the table's columns the header leaves out
  std::string into = tableName;       // as the file spells it
  auto importRows = [&](pgsource::Write& write, bool newBank) {
    bool exists = false;
    std::vector<std::string> names = write.tableNames();
    for (const std::string& n : names)
      if (mdb::sameName(n, tableName)) exists = true;
    if (!exists) {
      // A misspelt name would make a table the exam window never reads.
      if (!newBank && !names.empty() && !a.has("--create-table") && (server || !isAce(dbPath)))
        throw std::runtime_error(mdb::words(
            tr_("'%s' has no table '%s'; its tables are %s. Check the name, or add "
                "--create-table to make a new table '%s' in it."),
            write.name().c_str(), tableName.c_str(), join(names).c_str(), tableName.c_str()));
      write.addTable(questionTable(tableName));
    }
    pgsource::TableWrite& table = write.table(tableName);
    const mdb::TableDef& def = table.def();
    const std::vector<mdb::Column>& columns = def.columns;
    into = def.name;
    std::vector<std::string> columnNames;
    for (const mdb::Column& c : columns) columnNames.push_back(c.name);
    // The key an --update finds rows by: the primary key, of one column.
    std::optional<std::size_t> key;
    for (const mdb::Index& index : def.indexes)
      if (index.primaryKey && index.columns.size() == 1) key = index.columns[0].column;
    if (update && !key)
      throw std::runtime_error(
          mdb::words(tr_("Table '%s' has no primary key of one column, by which --update finds "
                         "the rows to change; import without --update to append rows."),
                     into.c_str()));
    rows->checkHeader(header, into, [&](const std::string& n) { return table.findColumn(n) >= 0; });
    // Header names -> table columns.
    std::vector<std::size_t> target;
    std::optional<std::size_t> keyField;  // the header's field of the key
    for (const auto& h : header) {
      std::string name = h.value_or("");
      const int at = table.findColumn(name);
      if (at < 0)
        throw std::runtime_error(mdb::words(
            tr_("%s: table '%s' has no column '%s'; its columns are %s. The first row "
                "must name columns of the table."),
            rows->headerWhere().c_str(), into.c_str(), name.c_str(), join(columnNames).c_str()));
      const auto found = static_cast<std::size_t>(at);
      for (auto t : target)
        if (t == found)
          throw std::runtime_error(mdb::words(tr_("%s: column '%s' is named twice."),
                                              rows->headerWhere().c_str(), name.c_str()));
      if (update && key == found) {
        keyField = target.size();
      } else if (columns[found].autoNumber && !update) {
        throw std::runtime_error(
            mdb::words(tr_("%s: column '%s' is an auto-number, which the bank numbers itself. To "
                           "change the bank's rows by it (a list exported from the bank and "
                           "edited), add --update; to add the rows as new ones, delete the column "
                           "from the list."),
                       rows->headerWhere().c_str(), columns[found].name.c_str()));
      }
      target.push_back(found);
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (!columns[c].autoNumber && std::find(target.begin(), target.end(), c) == target.end())
        notNamed.push_back(columns[c].name);
    // A sheet's number, date and yes/no cells go into such columns as their values, into
    // text columns as the text they show ("007", not 7).
    std::vector<bool> valueColumns;
    for (const std::size_t t : target)
      valueColumns.push_back(columns[t].kind != mdb::Kind::Text &&
                             columns[t].kind != mdb::Kind::Memo);
    rows->wantValues(std::move(valueColumns));

    // The bank's rows as read before the write, for these same columns (a table changed
    // meanwhile is not compared with).
    const bool compare = !newBank && exists && held.columns == target && held.keyField == keyField;
    // The changes an --update makes, by key: the list's row, compared and written in one
    // pass at the end.
    struct Change {
      std::vector<mdb::Value> values;
      std::vector<std::optional<std::string>> texts;
    };
    std::unordered_map<std::string, Change> changes;
    std::vector<bool> keySeen(held.byKey.size());  // a key met in the list

    Progress progress(tr_("importing"), rows->total());
    std::vector<mdb::Value> values(target.size());
    std::vector<std::optional<std::string>> texts(target.size()), plain;
    while (nextImportRow(*rows, row, header.size(), &skipped)) {
      try {
        plain.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
          const mdb::Column& col = columns[target[i]];
          if (col.autoNumber && i != keyField) {
            // Only compared: the bank gives its values.
            values[i] = mdb::Value();
            texts[i] = row[i];
            plain.push_back(texts[i]);
            continue;
          }
          values[i] = row[i] ? fromText(col, *row[i], rows->typed(i)) : mdb::Value();
          if (col.kind == mdb::Kind::Text && col.length > 0 && row[i]) {
            if (const std::size_t n = textLength(values[i].toText()); n > col.length)
              throw mdb::Error(mdb::ErrorKind::Other,
                               mdb::words(tr_("the text of column '%s' has %s characters, and "
                                              "the column holds %s. Shorten it, or make the "
                                              "column longer (or a Memo) in Access."),
                                          col.name.c_str(), std::to_string(n).c_str(),
                                          std::to_string(col.length).c_str()));
          }
          texts[i] = textOf(values[i], col.kind, fold);
          if (i != keyField) plain.push_back(texts[i]);
        }
        if (keyField && texts[*keyField]) {
          const auto found = compare ? held.row(hashOf({texts[*keyField]})) : std::nullopt;
          if (!found) {
            if (columns[*key].autoNumber)
              throw std::runtime_error(
                  mdb::words(tr_("%s %s is not in table '%s' (its row was deleted, or the list "
                                 "is of another table); empty the cell to add the row as a new "
                                 "one."),
                             columns[*key].name.c_str(), texts[*keyField]->c_str(), into.c_str()));
          } else {
            if (keySeen[found->second])
              throw std::runtime_error(
                  mdb::words(tr_("%s %s stands in the list twice; keep one of its rows."),
                             columns[*key].name.c_str(), texts[*keyField]->c_str()));
            keySeen[found->second] = true;
            if (found->first == hashOf(plain)) {
              ++same;
            } else {
              changes.emplace(*texts[*keyField], Change{values, texts});
              ++changed;
            }
            progress.show(rows->done(), appended + changed + same);
            continue;
          }
        }
        // An auto-number other than the key (an --update's list shows it) is the bank's to give.
        std::vector<mdb::Assignment> assignments;
        for (std::size_t i = 0; i < row.size(); ++i)
          if (!values[i].isNull() && (i == keyField || !columns[target[i]].autoNumber))
            assignments.push_back({target[i], values[i]});
        table.append(assignments,
                     keyField ? mdb::GivenAutoNumbers::Kept : mdb::GivenAutoNumbers::Replaced,
                     rows->where());
        if (compare && held.holds(hashOf(plain)) && ++repeated <= kNamed)
          again.push_back(rows->where());
      } catch (const pgsource::WriteFailed&) {
        throw;  // it names the row it is about
      } catch (const mdb::Error& e) {
        throw mdb::Error(e.kind(), rows->where() + ": " + e.what());  // its kind kept
      } catch (const std::exception& e) {
        throw std::runtime_error(rows->where() + ": " + e.what());
      }
      ++appended;
      progress.show(rows->done(), appended + changed + same);
    }
    if (!changes.empty()) {
      const mdb::Kind kind = columns[*key].kind;
      std::string refused;  // an auto-number the list changed, which no write may
      table.updateEach([&](const std::vector<mdb::Value>& stored) {
        std::vector<mdb::Assignment> assignments;
        const std::optional<std::string> k = textOf(stored[*key], kind);
        const auto found = k ? changes.find(*k) : changes.end();
        if (found == changes.end() || !refused.empty()) return assignments;
        // Only the cells that differ from the row as it stands are written.
        const Change& c = found->second;
        for (std::size_t i = 0; i < target.size(); ++i) {
          const mdb::Column& col = columns[target[i]];
          if (i == *keyField || c.texts[i] == textOf(stored[target[i]], col.kind, fold)) continue;
          if (col.autoNumber) {
            refused = mdb::words(tr_("The list changes column '%s' of the row whose %s is %s; it "
                                     "is an auto-number, which the bank gives. Put back the value "
                                     "the export showed."),
                                 col.name.c_str(), columns[*key].name.c_str(), k->c_str());
            return std::vector<mdb::Assignment>{};
          }
          assignments.push_back({target[i], c.values[i]});
        }
        return assignments;
      });
      if (!refused.empty()) throw std::runtime_error(refused);
    }
    progress.done();
  };
  std::unique_ptr<pgsource::Write> write;
  if (server) {
    write = source->write();
  } else {
    try {
      write = pgsource::bankWrite(writeInto(dbPath), dbPath);
    } catch (const mdb::Error& e) {
      if (e.kind() != mdb::ErrorKind::NotFound) throw;
    }
  }
  if (write) {
    importRows(*write, false);
    write->commit();
  } else {
    pgsource::createBank(dbPath, {questionTable(tableName)},
                         [&](pgsource::Write& w) { importRows(w, true); });
  }
  const std::string empties = skipped
                                  ? mdb::words(trn_(" (%zu row of empty fields skipped)",
                                                    " (%zu rows of empty fields skipped)", skipped),
                                               skipped)
                                  : "";
  if (update)
    std::printf(trn_("%s: %zu row changed, %zu appended, %zu left as they were%s\n",
                     "%s: %zu rows changed, %zu appended, %zu left as they were%s\n", changed),
                into.c_str(), changed, appended, same, empties.c_str());
  else
    std::printf(trn_("%zu row imported into %s%s\n", "%zu rows imported into %s%s\n", appended),
                appended, into.c_str(), empties.c_str());
  if (repeated > 0)
    std::fprintf(stderr,
                 trn_("examdb: warning: %zu row of the list (%s) stood in table '%s' already, "
                      "with the same text, and was appended again. To change a bank's rows from a "
                      "list exported from it, import it with --update.\n",
                      "examdb: warning: %zu rows of the list (%s) stood in table '%s' already, "
                      "with the same text, and were appended again. To change a bank's rows from "
                      "a list exported from it, import it with --update.\n",
                      repeated),
                 repeated, someLines(again, repeated).c_str(), into.c_str());
  if (!notNamed.empty() && appended > 0)
    std::fprintf(stderr,
                 trn_("examdb: warning: the list has no column %s, so the rows appended leave it "
                      "empty.\n",
                      "examdb: warning: the list has no column %s, so the rows appended leave "
                      "them empty.\n",
                      notNamed.size()),
                 join(notNamed).c_str());
  return 0;
}

int updateRows(Args args) {
  const ParsedArgs a(args, {{"--where", KnownOption::kOneValue}, {"--set", KnownOption::kValues}},
                     2);
  const std::string& dbPath = a[0];
  const std::string& tableName = a[1];
  auto split = [](const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError(mdb::words(tr_("expected COLUMN=VALUE, got '%s'"), arg.c_str()));
    return std::pair{arg.substr(0, eq), arg.substr(eq + 1)};
  };
  if (a.values("--where").size() > 1) throw UsageError(tr_("only one --where is allowed"));
  if (a.values("--where").empty() || a.values("--set").empty())
    throw UsageError(tr_("--where and at least one --set are needed"));
  const auto where = split(a.values("--where")[0]);
  std::vector<std::pair<std::string, std::string>> sets;
  for (const std::string& assignment : a.values("--set")) sets.push_back(split(assignment));

  const auto write = writeInto(dbPath);
  mdb::TableWrite& table = write->table(tableName);
  const std::vector<mdb::Column>& columns = table.def().columns;
  auto columnOf = [&](const std::string& name) {
    const int at = table.findColumn(name);
    if (at < 0)
      throw std::runtime_error(mdb::words(tr_("Table '%s' has no column '%s'."),
                                          table.def().name.c_str(), name.c_str()));
    return static_cast<std::size_t>(at);
  };
  const std::size_t whereCol = columnOf(where.first);
  std::vector<mdb::Assignment> values;
  for (const auto& [c, v] : sets) {
    std::size_t col = columnOf(c);
    if (columns[col].autoNumber)
      throw std::runtime_error(
          mdb::words(tr_("Field '%s' cannot be updated."), columns[col].name.c_str()));
    values.push_back({col, v.empty() ? mdb::Value() : fromText(columns[col], v)});
  }
  const std::size_t count = table.update(
      whereCol,
      [&](const mdb::Value& v) {
        std::string text;
        v.appendText(text, columns[whereCol].kind);
        return text == where.second;
      },
      values);
  write->commit();
  std::printf(trn_("%zu row updated\n", "%zu rows updated\n", count), count);
  return 0;
}

int checkBank(Args args) {
  const ParsedArgs a(args, {}, 1);
  // Who else has the bank open through Jet (their writes may show as problems here), and
  // a damaged lock file: said first, and no problem of the bank. A lock file that cannot
  // be read fails the check, as it fails a write.
  const mdb::JetUsers users = mdb::Database::jetUsers(a[0]);
  if (users.held) std::printf("%s.\n", mdb::openElsewhere(a[0], users).c_str());
  if (!users.damage.empty()) std::printf("%s\n", users.damage.c_str());
  std::vector<std::string> problems, notes;
  // Under the write lock no writer is half way through its pages.
  problems = mdb::Database::check(a[0], &notes);
  for (const auto& n : notes) std::printf(tr_("note: %s\n"), n.c_str());
  for (const auto& p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr,
                 trn_("examdb: %zu problem found in '%s'.\n",
                      "examdb: %zu problems found in '%s'.\n", problems.size()),
                 problems.size(), a[0].c_str());
    return 1;
  }
  std::printf("%s", tr_("no problems found\n"));
  return 0;
}

}  // namespace examdb
