/*
 * Guards that a write passes through before it changes anything: each either returns with no
 * effect or throws Error with kind Refused and a translated message. Those given Pages let a file
 * that is not ACE through at once; refuseAssigned has no Pages and judges by the column alone.
 * They keep no state, so they can be called in any order.
 */
#include "mdb/write/ace_refusal.h"

#include <filesystem>

#include "mdb/error.h"
#include "mdb/words.h"
#include "mdb/write/pages.h"

namespace mdb::wr {
namespace {

// Column names of `table` for which `pick` holds, quoted and joined: "'a', 'b'".
template <class Pick>
std::string columnsWhere(const StoredTable& table, Pick pick) {
  // An empty result means that no column matched, so callers use the one string both as the test
  // and as the list in their message.
  std::string out;
  for (const Column& c : table.def.columns) {
    if (!pick(c)) continue;
    if (!out.empty()) out += ", ";
    out += "'" + c.name + "'";
  }
  return out;
}

bool complex(const Column& c) {
  return c.kind == Kind::Complex;
}
bool calculated(const Column& c) {
  return c.calculated;
}

}  // namespace

// A single calculated column blocks the whole table, whichever column the caller means to change.
void refuseUnwritable(Pages& pages, const StoredTable& table) {
  if (!pages.ace()) return;
  const std::string names = columnsWhere(table, calculated);
  if (names.empty()) return;
  throw Error(ErrorKind::Refused,
              words(tr_("Table '%s' has calculated columns (%s), whose values Access works out "
                        "from the other columns; this program does not change that table. Make "
                        "the change in Access."),
                    table.def.name.c_str(), names.c_str()));
}

// Complex columns block only new rows; changing an existing row is left to refuseAssigned, column
// by column.
void refuseAppend(Pages& pages, const StoredTable& table) {
  if (!pages.ace()) return;
  const std::string names = columnsWhere(table, complex);
  if (names.empty()) return;
  throw Error(ErrorKind::Refused,
              words(tr_("Table '%s' has attachment or multi-value columns (%s); this program can "
                        "change its rows but cannot add one. Add the row in Access."),
                    table.def.name.c_str(), names.c_str()));
}

// `column` is a position in the table's column list, not a stored column number; at() throws
// std::out_of_range past the end.
void refuseAssigned(const StoredTable& table, std::size_t column) {
  const Column& c = table.def.columns.at(column);
  if (!complex(c) && !calculated(c)) return;
  throw Error(ErrorKind::Refused,
              words(complex(c) ? tr_("Column '%s' of table '%s' is an attachment or multi-value "
                                     "column, which this program does not write. Change it in "
                                     "Access.")
                               : tr_("Column '%s' of table '%s' is a calculated column, which this "
                                     "program does not write. Change it in Access."),
                    c.name.c_str(), table.def.name.c_str()));
}

// Refuses for every ACE file; `name` only fills the message, which shows the file's name without
// its folders.
void refuseNewTable(Pages& pages, const std::string& name) {
  if (!pages.ace()) return;
  const std::string file = std::filesystem::path(pages.file().path()).filename().string();
  const std::string out =
      words(tr_("'%s' is an Access 2007-2019 database, in which this program changes rows but "
                "makes no new table; make the table '%s' in Access first, or save the bank there "
                "as an Access 2002-2003 database (.mdb)."),
            file.c_str(), name.c_str());
  throw Error(ErrorKind::Refused, out);
}

}  // namespace mdb::wr
