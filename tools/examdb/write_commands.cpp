// examdb import, update and check: the commands that change or verify a question bank.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mdb/database.h"
#include "mdb/database_write.h"
#include "mdb/error.h"
#include "mdb/jet_users.h"
#include "mdb/names.h"
#include "tools/examdb/commands.h"
#include "tools/examdb/import_rows.h"
#include "tools/examdb/io/csv/text_input.h"
#include "tools/examdb/io/table_files.h"
#include "tools/examdb/options.h"
#include "tools/examdb/progress.h"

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
      if (std::optional<mdb::Value> v =
              typed ? typed->to(col.kind) : mdb::Value::parse(col.kind, text))
        return std::move(*v);
      throw std::runtime_error("'" + text + "' is not a value of column '" + col.name + "'.");
    default:
      throw std::runtime_error("Column '" + col.name + "' is of a type examdb cannot write.");
  }
}

}  // namespace

std::unique_ptr<RowSource> openImportRows(const ParsedArgs& a, const std::string& path) {
  std::optional<Encoding> encoding;
  if (const auto& names = a.values("--encoding"); !names.empty()) {
    if (names.size() > 1) throw UsageError("only one --encoding is allowed");
    const auto named = encodingNamed(names[0]);
    if (!named)
      throw UsageError("unknown encoding '" + names[0] + "'; examdb reads " + kEncodingNames);
    encoding = *named;
  }
  if (a.values("--sheet").size() > 1) throw UsageError("only one --sheet is allowed");
  const std::string sheet = a.has("--sheet") ? a.values("--sheet")[0] : "";
  return openRows(path, encoding, sheet);
}

bool nextImportRow(RowSource& rows, Fields& row, std::size_t fields) {
  while (rows.next(row)) {
    if (row.size() == 1 && !row[0] && fields > 1) continue;  // a blank line
    if (row.size() != fields)
      throw std::runtime_error(rows.where() + ": " + std::to_string(row.size()) +
                               " fields where the header has " + std::to_string(fields) + ".");
    return true;
  }
  return false;
}

int importCsv(Args args) {
  const ParsedArgs a(
      args, {{"--encoding", KnownOption::kOneValue}, {"--sheet", KnownOption::kOneValue}}, 3);
  const std::string& dbPath = a[0];
  const std::string& tableName = a[1];
  const std::string& csvPath = a[2];
  // CSV or a workbook, told by its content. Its header is read before anything is
  // written, so a file that has none fails with nothing created or changed.
  const std::unique_ptr<RowSource> rows = openImportRows(a, csvPath);
  const Fields header = rows->header();
  Fields row;

  // The rows go in within one write: into an existing file, or into a new one before it
  // gets its name, so a cut-off import leaves no half-made bank behind.
  std::size_t count = 0;
  std::string into = tableName;  // as the file spells it
  auto appendRows = [&](mdb::DatabaseWrite& write) {
    bool exists = false;
    for (const std::string& n : write.tableNames())
      if (mdb::sameName(n, tableName)) exists = true;
    if (!exists) write.addTable(questionTable(tableName));
    mdb::TableWrite& table = write.table(tableName);
    const std::vector<mdb::Column>& columns = table.def().columns;
    into = table.def().name;
    rows->checkHeader(header, into, [&](const std::string& n) { return table.findColumn(n) >= 0; });
    // Header names -> table columns.
    std::vector<std::size_t> target;
    for (const auto& h : header) {
      std::string name = h.value_or("");
      const int at = table.findColumn(name);
      if (at < 0)
        throw std::runtime_error(rows->headerWhere() + ": table '" + into + "' has no column '" +
                                 name + "'.");
      const auto found = static_cast<std::size_t>(at);
      if (columns[found].autoNumber)
        throw std::runtime_error(rows->headerWhere() + ": column '" + columns[found].name +
                                 "' is an auto-number; the database gives its values.");
      for (auto t : target)
        if (t == found)
          throw std::runtime_error(rows->headerWhere() + ": column '" + name + "' is named twice.");
      target.push_back(found);
    }
    // A sheet's number, date and yes/no cells go into such columns as their values, into
    // text columns as the text they show ("007", not 7).
    std::vector<bool> valueColumns;
    for (const std::size_t t : target)
      valueColumns.push_back(columns[t].kind != mdb::Kind::Text &&
                             columns[t].kind != mdb::Kind::Memo);
    rows->wantValues(std::move(valueColumns));
    Progress progress("importing", rows->total());
    while (nextImportRow(*rows, row, header.size())) {
      std::vector<mdb::Assignment> values;
      try {
        for (std::size_t i = 0; i < row.size(); ++i)
          if (row[i])
            values.push_back({target[i], fromText(columns[target[i]], *row[i], rows->typed(i))});
        table.append(values);
      } catch (const mdb::Error& e) {
        throw mdb::Error(e.kind(), rows->where() + ": " + e.what());  // its kind kept
      } catch (const std::exception& e) {
        throw std::runtime_error(rows->where() + ": " + e.what());
      }
      ++count;
      progress.show(rows->done(), count);
    }
    progress.done();
  };
  std::unique_ptr<mdb::DatabaseWrite> write;
  try {
    write = mdb::Database::write(dbPath);
  } catch (const mdb::Error& e) {
    if (e.kind() != mdb::ErrorKind::NotFound) throw;
  }
  if (write) {
    appendRows(*write);
    write->commit();
  } else {
    mdb::Database::create(dbPath, {questionTable(tableName)}, appendRows);
  }
  std::printf("%zu rows imported into %s\n", count, into.c_str());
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
      throw UsageError("expected COLUMN=VALUE, got '" + arg + "'");
    return std::pair{arg.substr(0, eq), arg.substr(eq + 1)};
  };
  if (a.values("--where").size() > 1) throw UsageError("only one --where is allowed");
  if (a.values("--where").empty() || a.values("--set").empty())
    throw UsageError("--where and at least one --set are needed");
  const auto where = split(a.values("--where")[0]);
  std::vector<std::pair<std::string, std::string>> sets;
  for (const std::string& assignment : a.values("--set")) sets.push_back(split(assignment));

  const auto write = mdb::Database::write(dbPath);
  mdb::TableWrite& table = write->table(tableName);
  const std::vector<mdb::Column>& columns = table.def().columns;
  auto columnOf = [&](const std::string& name) {
    const int at = table.findColumn(name);
    if (at < 0)
      throw std::runtime_error("Table '" + table.def().name + "' has no column '" + name + "'.");
    return static_cast<std::size_t>(at);
  };
  const std::size_t whereCol = columnOf(where.first);
  std::vector<mdb::Assignment> values;
  for (const auto& [c, v] : sets) {
    std::size_t col = columnOf(c);
    if (columns[col].autoNumber)
      throw std::runtime_error("Field '" + columns[col].name + "' cannot be updated.");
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
  std::printf("%zu rows updated\n", count);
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
  for (const auto& n : notes) std::printf("note: %s\n", n.c_str());
  for (const auto& p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "examdb: %zu problems found in '%s'.\n", problems.size(), a[0].c_str());
    return 1;
  }
  std::printf("no problems found\n");
  return 0;
}

}  // namespace examdb
