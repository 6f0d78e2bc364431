#include "mdb/write/create.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "mdb/format/codec.h"
#include "mdb/error.h"
#include "mdb/file/vfs.h"
#include "mdb/format/index_page.h"
#include "mdb/format/page.h"
#include "mdb/format/row.h"
#include "mdb/format/header.h"
#include "mdb/names.h"
#include "mdb/file/page_file.h"
#include "mdb/write/jet_refusal.h"
#include "mdb/write/table_writer.h"

// A new file (Jet 4, 4096-byte pages):
//   page 0  header: "Standard Jet DB", format 1 at 0x14; 0x18..0x97 obfuscated with RC4
//           (fixed key C7 DA 39 6B): 0x3C code page 1252, 0x42 password area (40 bytes,
//           empty: the creation date's whole days repeated), 0x6E sort order 0x409
//           (General), 0x72 creation date (double)
//   page 1  the file's map of free pages (data page, row 0: type 0 map from page 0)
//   page 2  catalog definition (MSysObjects)
//   page 3  catalog data page
//   page 4  usage map rows (catalog used/free; later tables add theirs on pages of their own)
// Each table added later takes: a definition page, a data page holding its map rows
// (used and free pages, indirect form; one map per index), and one empty leaf page per index.
//
// Table definition written here (Jet 4, one page):
//   0 type 2, 1 const 1, 2 free space - 8, 4 next page 0, 8 length of the definition,
//   12 tag 1625, 16 rows, 20 last auto-number, 24 auto-number on (1), 40 table type
//   (0x4E user, 0x53 system), 41 max columns, 43 variable columns, 45 columns,
//   47 logical indexes, 51 real indexes, 55 used map, 59 free map, 63 index statistics
//   (12 each), column blocks (25 each), names (2-byte length + UTF-16LE), real index
//   blocks (52: tag 1923, 10 x [column 2, order 1], used map 4, first page 4, 4 zero,
//   flags 1, 1 zero, 4 zero), logical index blocks (28: tag 1625, number 4, real index 4,
//   0, FFFFFFFF, 0, 0, 0, type 1 (primary), 4 zero), index names, FFFF.

namespace mdb {
namespace {

constexpr const fmt::Layout& L = fmt::kJet4;
constexpr std::size_t kPage = L.pageSize;

// A definition written into its page block by block, refusing to run past the page.
class DefinitionPage {
 public:
  ByteVec page = ByteVec(kPage, 0);
  std::size_t used = 0;

  // Takes the next `n` bytes (zero) and returns where they start.
  std::size_t take(std::size_t n) {
    if (n > page.size() - used) throw Error("The table definition is too large for one page.");
    used += n;
    return used - n;
  }
  void name(const std::string& text) {
    const ByteVec u = encodeText(text, Format::Jet4, false, nullptr);
    set16(page, take(2), static_cast<std::uint16_t>(u.size()));
    std::copy(u.begin(), u.end(), page.begin() + static_cast<std::ptrdiff_t>(take(u.size())));
  }
};

double oleNow() {
  using namespace std::chrono;
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return secs / 86400.0 + 25569.0;
}

struct ColumnPlan {
  std::string name;
  Kind kind;
  std::uint16_t length;  // bytes as stored; 0 for long values
  bool fixed;
  bool autoNumber;
};

struct DefinitionPlan {
  std::vector<ColumnPlan> columns;
  std::optional<std::size_t> primaryKey;
  bool system = false;
  std::uint32_t usedMap = 0, freeMap = 0, indexMap = 0, indexRoot = 0;
};

ByteVec buildDefinition(const DefinitionPlan& s) {
  const std::uint32_t nIdx = s.primaryKey ? 1 : 0;
  std::uint16_t nVar = 0;
  bool hasAuto = false;
  for (const auto& c : s.columns) {
    if (!c.fixed) ++nVar;
    hasAuto = hasAuto || c.autoNumber;
  }
  const auto nCols = static_cast<std::uint16_t>(s.columns.size());
  DefinitionPage def;
  ByteVec& d = def.page;
  def.take(L.tdefRealIndexStats);
  d[0] = fmt::kPageTableDef;
  d[1] = 0x01;
  set32(d, fmt::kJet4TdefTag, fmt::kJet4Tag);
  d[fmt::kJet4TdefAutoNumberOn] = hasAuto ? 1 : 0;
  d[L.tdefTableType] = s.system ? fmt::kTableSystem : fmt::kTableUser;
  set16(d, L.tdefMaxCols, nCols);
  set16(d, L.tdefVarCols, nVar);
  set16(d, L.tdefColCount, nCols);
  set32(d, L.tdefIndexCount, nIdx);
  set32(d, L.tdefRealIndexCount, nIdx);
  set32(d, L.tdefUsedPages, s.usedMap);
  set32(d, L.tdefFreePages, s.freeMap);
  def.take(nIdx * L.realIndexStatsSize);
  std::uint16_t varIndex = 0, fixedOffset = 0;
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const auto& c = s.columns[i];
    const std::size_t col = def.take(L.colSize);
    d[col + L.colType] = static_cast<std::uint8_t>(c.kind);
    set32(d, col + fmt::kJet4ColTag, fmt::kJet4Tag);
    set16(d, col + L.colNumber, static_cast<std::uint16_t>(i));
    set16(d, col + L.colVarOffset, c.fixed ? 0 : varIndex);
    set16(d, col + L.colId, static_cast<std::uint16_t>(i));
    const bool text = c.kind == Kind::Text || c.kind == Kind::Memo;
    if (text) set16(d, col + fmt::kJet4ColSortOrder, 0x0409);  // General
    std::uint8_t flags = fmt::kColUpdatable;
    if (c.fixed) flags |= fmt::kColFixed;
    if (c.autoNumber) flags |= fmt::kColAutoLong;
    d[col + L.colFlags] = flags;
    d[col + L.colExtraFlags] = text ? fmt::kColCompressedText : 0;
    set16(d, col + L.colFixedOffset, c.fixed ? fixedOffset : 0);
    set16(d, col + L.colLength, c.length);
    if (c.fixed)
      fixedOffset = static_cast<std::uint16_t>(fixedOffset + c.length);
    else
      ++varIndex;
  }
  for (const auto& c : s.columns) def.name(c.name);
  if (s.primaryKey) {
    const std::size_t real = def.take(L.realIndexSize);
    set32(d, real + fmt::kJet4IndexTag, fmt::kJet4RealIndexTag);
    for (std::size_t k = 0; k < fmt::kIndexColumnSlots; ++k) {
      const std::size_t at = real + L.realIndexColumns + k * fmt::kIndexColumnSize;
      set16(d, at, k == 0 ? static_cast<std::uint16_t>(*s.primaryKey) : 0xFFFF);
      d[at + 2] = k == 0 ? 0x01 : 0x00;  // ascending
    }
    const std::size_t maps =
        real + L.realIndexColumns + fmt::kIndexColumnSlots * fmt::kIndexColumnSize;
    set32(d, maps, s.indexMap);
    set32(d, maps + 4, s.indexRoot);
    d[real + L.realIndexFlags] = fmt::kIdxUnique | fmt::kIdxRequired | 0x80;  // as Jet 4 writes
    const std::size_t logical = def.take(L.indexSize);
    set32(d, logical + fmt::kJet4IndexTag, fmt::kJet4Tag);
    set32(d, logical + L.indexNumber, 0);
    set32(d, logical + L.indexRealNumber, 0);
    set32(d, logical + L.indexRelatedIndex, fmt::kNoRelatedIndex);
    d[logical + L.indexType] = fmt::kIndexPrimary;
    def.name("PrimaryKey");
  }
  set16(d, def.take(2), 0xFFFF);
  if (def.used + fmt::kTdefHeader > kPage)
    throw Error("The table definition is too large for one page.");
  set32(d, fmt::kTdefLength, static_cast<std::uint32_t>(def.used));
  set16(d, fmt::kPageFreeSpace, static_cast<std::uint16_t>(kPage - def.used - fmt::kTdefHeader));
  return std::move(def.page);
}

ByteVec dataPage(std::uint32_t owner) {
  ByteVec p(kPage, 0);
  startDataPage(L, p, owner);
  return p;
}

// Appends `row` to data page `p`; a new page always has room for the rows put on it.
std::uint8_t addRow(ByteVec& p, const ByteVec& row) {
  DataRows d = parseData(L, p);
  d.rows.push_back(row);
  d.flags.push_back(0);
  if (dataUsed(L, d) > kPage) throw Error("Internal error: a new page overflowed.");
  storeData(L, d, p);
  return static_cast<std::uint8_t>(d.rows.size() - 1);
}

void markInline(ByteVec& map, std::uint32_t page) {  // REQUIRES: a type 0 map from page 0
  map[fmt::kMapInlineBitmap + page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
}
ByteVec mapRow0(std::uint32_t page) {  // type 0 map from page 0 with `page` marked
  ByteVec r(fmt::kMapRowSize, 0);
  r[0] = fmt::kMapInline;
  if (page) markInline(r, page);
  return r;
}
ByteVec mapRow1() {  // empty indirect map
  ByteVec r(fmt::kMapRowSize, 0);
  r[0] = fmt::kMapPaged;
  return r;
}

std::vector<ColumnPlan> catalogColumns() {
  return {{"Id", Kind::Long, 4, true, false},
          {"ParentId", Kind::Long, 4, true, false},
          {"Name", Kind::Text, 256, false, false},
          {"Type", Kind::Integer, 2, true, false},
          {"DateCreate", Kind::DateTime, 8, true, false},
          {"DateUpdate", Kind::DateTime, 8, true, false},
          {"Owner", Kind::Binary, 255, false, false},
          {"Flags", Kind::Long, 4, true, false},
          {"Database", Kind::Memo, 0, false, false},
          {"Connect", Kind::Memo, 0, false, false},
          {"ForeignName", Kind::Memo, 0, false, false},
          {"RmtInfoShort", Kind::Binary, 255, false, false},
          {"RmtInfoLong", Kind::Ole, 0, false, false},
          {"Lv", Kind::Ole, 0, false, false},
          {"LvProp", Kind::Ole, 0, false, false},
          {"LvModule", Kind::Ole, 0, false, false},
          {"LvExtra", Kind::Ole, 0, false, false}};
}

ByteVec headerPage(double created) {
  ByteVec h(kPage, 0);
  h[1] = 0x01;
  std::memcpy(h.data() + fmt::kEngineNameOffset, "Standard Jet DB", 15);
  h[fmt::kVersionOffset] = 0x01;  // Jet 4
  // Fields of the obfuscated area, in plain form first.
  const std::uint8_t lead[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                               0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                               0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(h.data() + fmt::kHeaderObfuscatedStart, lead, sizeof lead);
  set16(h, fmt::kCodePage, 1252);
  std::uint32_t days = static_cast<std::uint32_t>(created);
  for (std::size_t i = 0; i < L.passwordLength / 4; ++i) set32(h, fmt::kPassword + 4 * i, days);
  set32(h, fmt::kJet4SortOrder, 0x0409);
  std::memcpy(h.data() + fmt::kCreationDate, &created, 8);
  rc4(fmt::kHeaderKey,
      std::span(h).subspan(fmt::kHeaderObfuscatedStart, fmt::kJet4.headerObfuscatedLength));
  return h;
}

ColumnPlan planOf(const NewColumn& c) {
  ColumnPlan s{c.name, c.kind, 0, false, c.autoNumber};
  switch (c.kind) {
    case Kind::Text:
      if (c.length < 1 || c.length > 255)
        throw Error("Column '" + c.name + "': a text column holds 1 to 255 characters.");
      s.length = static_cast<std::uint16_t>(c.length * 2);
      break;
    case Kind::Memo:
    case Kind::Ole:
      s.length = 0;
      break;
    case Kind::Boolean:
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Currency:
    case Kind::Single:
    case Kind::Double:
    case Kind::DateTime:
      s.fixed = true;
      s.length = static_cast<std::uint16_t>(fixedSize(c.kind, 0));
      break;
    default:
      throw Error("Column '" + c.name + "': this program cannot create columns of that type.");
  }
  if (c.autoNumber && c.kind != Kind::Long)
    throw Error("Column '" + c.name + "': only a Long Integer column can be an auto-number.");
  return s;
}

}  // namespace

namespace wr {

void addTable(Pages& pages, const NewTable& t) {
  if (pages.format() != Format::Jet4)
    throw Error("New tables can only be added to Jet 4 databases.");
  if (t.name.empty() || t.name.size() > 64)
    throw Error("The table name must have 1 to 64 characters.");
  if (t.columns.empty() || t.columns.size() > 255) throw Error("A table has 1 to 255 columns.");
  for (const CatalogEntry& e : listTables(pages))
    if (sameName(e.name, t.name)) throw Error("Table '" + e.name + "' already exists.");
  DefinitionPlan plan;
  for (const auto& c : t.columns) plan.columns.push_back(planOf(c));
  for (std::size_t i = 0; i < plan.columns.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (plan.columns[i].name == plan.columns[j].name)
        throw Error("Column name '" + plan.columns[i].name + "' is used twice.");
  plan.primaryKey = t.primaryKey;
  if (t.primaryKey && *t.primaryKey >= t.columns.size())
    throw Error("The primary key names a column the table does not have.");
  if (t.primaryKey) {
    Kind k = t.columns[*t.primaryKey].kind;
    if (k == Kind::Memo || k == Kind::Ole || k == Kind::Text || k == Kind::Boolean)
      throw Error("This program can only make primary keys over number and date columns.");
  }

  std::uint32_t defPage = pages.allocate();
  std::uint32_t mapPage = pages.allocate();
  std::uint32_t root = t.primaryKey ? pages.allocate() : 0;
  {
    ByteVec& mp = pages.edit(mapPage, Pages::kMap);
    mp = dataPage(0);
    std::uint8_t used = addRow(mp, mapRow1());
    std::uint8_t free = addRow(mp, mapRow1());
    plan.usedMap = pointer({mapPage, used});
    plan.freeMap = pointer({mapPage, free});
    if (root) {
      ByteVec r = mapRow0(0);
      if (root < 8 * (fmt::kMapRowSize - fmt::kMapInlineBitmap))
        markInline(r, root);
      else
        r = mapRow1();
      plan.indexMap = pointer({mapPage, addRow(mp, r)});
    }
  }
  plan.indexRoot = root;
  pages.edit(defPage, Pages::kDefinition) = buildDefinition(plan);
  if (root) {
    storeIndex(L, IndexPage{}, defPage, pages.edit(root, Pages::kIndex));
  }
  // The catalog row.
  StoredTable sys = loadTableAt(pages, fmt::kCatalogPage, "MSysObjects");
  double now = oleNow();
  std::vector<Assigned> row;
  auto set = [&](const char* col, Value v) {
    for (std::size_t i = 0; i < sys.def.columns.size(); ++i)
      if (sys.def.columns[i].name == col) row.push_back({i, std::move(v)});
  };
  set("Id", Value(std::int64_t{defPage}));
  set("ParentId", Value(std::int64_t{0x0F000001}));
  set("Name", Value(t.name));
  set("Type", Value(std::int64_t{1}));
  set("DateCreate", Value(DateTime{now}));
  set("DateUpdate", Value(DateTime{now}));
  set("Flags", Value(std::int64_t{0}));
  TableWriter w(pages, sys);
  w.append(row);
  w.finish();
}

}  // namespace wr

namespace {

// The new file is made under "<name>.new", whose maker holds this byte locked for as long
// as it works on it: a "<name>.new" that nobody holds was left by a maker that was cut off,
// and is cleared away (with its journal) by the next one.
constexpr off_t kMakingLock = 0x7FFFFF01;

bool lockMaking(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMakingLock;
  fl.l_len = 1;
  return retried([&] { return vfs().lock(fd, F_OFD_SETLK, &fl); }) == 0;
}

bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return retried([&] { return vfs().fstat(fd, &a); }) == 0 &&
         retried([&] { return vfs().stat(path.c_str(), &b); }) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Opens "<name>.new" for a new file of our own, with the making lock held.
FileHandle claimScratch(const std::string& tmp, const std::string& target) {
  auto cannot = [&](int e) {
    return Error("Could not create '" + target + "'; " + std::strerror(e) + ".");
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileHandle f(retried(
        [&] { return vfs().open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
    if (f) {
      if (lockMaking(f.get()) && sameFile(f.get(), tmp)) return f;
      continue;  // cleared by another maker between the two calls: start again
    }
    if (errno != EEXIST) throw cannot(errno);
    FileHandle old(retried([&] { return vfs().open(tmp.c_str(), O_RDWR | O_CLOEXEC, 0); }));
    if (!old) {
      if (errno == ENOENT) continue;
      throw cannot(errno);
    }
    if (!lockMaking(old.get())) {
      if (errno == EAGAIN || errno == EACCES)
        throw Error("The file '" + target + "' is being made by another program.");
      throw cannot(errno);
    }
    // Left by a maker that was cut off: nothing of it was ever a database under its name.
    const std::string journal = tmp + "-journal";
    if ((retried([&] { return vfs().unlink(journal.c_str()); }) != 0 && errno != ENOENT) ||
        (retried([&] { return vfs().unlink(tmp.c_str()); }) != 0 && errno != ENOENT))
      throw cannot(errno);
  }
  throw Error("The file '" + target + "' is being made by another program.");
}

}  // namespace

void wr::createDatabase(const std::string& path, const std::vector<NewTable>& tables,
                        const std::function<void(Pages&)>& fill) {
  namespace fs = std::filesystem;
  std::error_code ec;
  struct stat st {};
  if (retried([&] { return vfs().stat(path.c_str(), &st); }) == 0)
    throw Error("The file '" + path + "' already exists.");
  wr::refuseWhileJetHolds(path);
  fs::path target = fs::absolute(path, ec);
  if (ec) throw Error("Could not use '" + path + "'.");
  const std::string tmp = target.string() + ".new";
  FileHandle scratch = claimScratch(tmp, target.string());
  auto dropScratch = [&] {
    vfs().unlink((tmp + "-journal").c_str());
    vfs().unlink(tmp.c_str());
  };

  double now = oleNow();
  std::vector<ByteVec> pg(5);
  pg[0] = headerPage(now);
  // The file's free-page map: every page of the file in use, pages past its end free.
  pg[1] = dataPage(0);
  {
    ByteVec m(4000 - 14, 0xFF);  // row: type 0, first page 0, bitmap
    m[0] = fmt::kMapInline;
    set32(m, fmt::kMapInlineStart, 0);
    for (std::size_t p = 0; p < pg.size(); ++p)
      m[fmt::kMapInlineBitmap + p / 8] &= static_cast<std::uint8_t>(~(1u << (p % 8)));
    addRow(pg[1], m);
  }
  DefinitionPlan cat;
  cat.columns = catalogColumns();
  cat.system = true;
  cat.usedMap = pointer({4, 0});
  cat.freeMap = pointer({4, 1});
  pg[2] = buildDefinition(cat);
  pg[3] = dataPage(2);
  pg[4] = dataPage(0);
  addRow(pg[4], mapRow0(3));
  addRow(pg[4], mapRow0(3));

  try {
    off_t at = 0;
    for (const auto& p : pg) {
      if (const int e = pwriteAll(scratch.get(), p.data(), p.size(), at)) {
        if (e == ENOSPC || e == EDQUOT || e == EFBIG)
          throw Error("Could not create '" + target.string() + "': the disk is full.");
        throw Error("Could not write '" + target.string() + "'; " + std::strerror(e) + ".");
      }
      at += static_cast<off_t>(p.size());
    }
  } catch (...) {
    dropScratch();
    throw;
  }
  try {
    PageFile file(tmp);
    wr::WriteTransaction tx(file);
    auto& pages = tx.pages();
    // Catalog rows every reader expects: the three containers and the catalog itself.
    StoredTable sys = wr::loadTableAt(pages, fmt::kCatalogPage, "MSysObjects");
    struct Obj {
      std::int64_t id, parent;
      const char* name;
      std::int64_t type, flags;
    };
    const Obj objs[] = {{0x0F000001, 0x0F000000, "Tables", 3, INT32_MIN},
                        {0x0F000002, 0x0F000000, "Databases", 3, INT32_MIN},
                        {0x0F000003, 0x0F000000, "Relationships", 3, INT32_MIN},
                        {0x10000000, 0x0F000002, "MSysDb", 2, INT32_MIN},
                        {2, 0x0F000001, "MSysObjects", 1, INT32_MIN | 2}};
    {
      wr::TableWriter w(pages, sys);
      for (const auto& o : objs) {
        std::vector<Value> v(sys.def.columns.size());
        for (std::size_t i = 0; i < sys.def.columns.size(); ++i) {
          const auto& n = sys.def.columns[i].name;
          if (n == "Id") v[i] = Value(o.id);
          if (n == "ParentId") v[i] = Value(o.parent);
          if (n == "Name") v[i] = Value(std::string(o.name));
          if (n == "Type") v[i] = Value(o.type);
          if (n == "Flags") v[i] = Value(o.flags);
          if (n == "DateCreate" || n == "DateUpdate") v[i] = Value(DateTime{now});
        }
        std::vector<wr::Assigned> row;
        for (std::size_t i = 0; i < v.size(); ++i)
          if (!v[i].isNull()) row.push_back(wr::Assigned{i, std::move(v[i])});
        w.append(row);
      }
      w.finish();
    }
    for (const auto& t : tables) wr::addTable(pages, t);
    if (fill) fill(pages);
    tx.commit();
  } catch (...) {
    dropScratch();
    throw;
  }
  // The name last: until here no program can take the file for a database.
  if (retried([&] { return vfs().link(tmp.c_str(), target.c_str()); }) != 0) {
    const int e = errno;
    dropScratch();
    if (e == EEXIST) throw Error("The file '" + path + "' already exists.");
    throw Error("Could not create '" + target.string() + "'; " + std::strerror(e) + ".");
  }
  retried([&] { return vfs().unlink(tmp.c_str()); });
  FileHandle dir(vfs().open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir) vfs().fsync(dir.get());
}

}  // namespace mdb
