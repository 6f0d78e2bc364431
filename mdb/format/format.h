#pragma once
// On-disk layout of Jet 3 and Jet 4 files: every byte offset the engine uses, in one place.
// ACE files (Access 2007-2019, .accdb) are laid out as Jet 4 in every offset; what they
// add is listed under "ACE" below.
//
// Header page (page 0), both formats:
//   0x00  1  page type 0
//   0x04 15  engine name, "Standard Jet DB" (ACE: "Standard ACE DB")
//   0x14  1  format code: 0 = Jet 3, 1 = Jet 4; ACE: 2 = Access 2007, 3 = 2010 and 2013
//            (4, which no known file has, read as 3), 5 = 2016, 6 = 2019. The code records
//            the features a file uses, not the Access that saved it.
//   0x18  n  obfuscated area (RC4, fixed key), n = 126 (Jet 3) or 128 (Jet 4); inside it:
//     0x3A  2  Jet 3 sort order         0x3C  2  code page
//     0x3E  4  page encryption key      0x42  20/40  database password
//     0x6E  4  Jet 4 sort order         0x72  8  creation date (Jet 4 masks the password)
//   ACE: a database password encrypts the whole file (Office encryption) and sets the
//   page encryption key at 0x3E.
//
// Data page (type 1) and long value page (type 1, "LVAL" in place of the owner):
//   0x00 1 type, 0x02 2 free space, 0x04 4 owning table definition page,
//   Jet 3: 0x08 2 row count, 0x0A row offsets (2 each)
//   Jet 4: 0x08 4 write stamp, 0x0C 2 row count, 0x0E row offsets (2 each)
//   Row offset: low 13 bits = start of the row; 0x4000 = the row holds a 4-byte pointer to
//   the row's new place; 0x8000 = deleted. Row i ends where row i-1 starts (row 0: page end).
//
// Index page (type 3 node, type 4 leaf):
//   0x00 1 type, 0x01 1 const 1, 0x02 2 free space, 0x04 4 owning table definition page,
//   then, Jet 3 / Jet 4:
//   0x08 / 0x0C  4  previous page on the same level (0: none)
//   0x0C / 0x10  4  next page on the same level (0: none)
//   0x10 / 0x14  4  tail page (nodes: the child past the last entry)
//   0x14 / 0x18  1/2 length of the prefix every entry after the first shares with it
//   0x15 / 0x1A  1  level
//   0x16 / 0x1B     bitmap, one bit per byte from the first entry: an entry starts there
//   0xF8 / 0x1E0    first entry; entries are key bytes then, in leaves, a 3-byte page
//                   (big-endian) and a 1-byte row; in nodes, a 4-byte child page
//                   (big-endian)
//
// Table definition page (type 2): 0x04 4 next definition page; the definition continues
// on the next page after its 8-byte header. Offsets below are into that joined buffer.

#include <cstddef>
#include <cstdint>

namespace mdb::fmt {

inline constexpr std::uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
inline constexpr std::size_t kHeaderObfuscatedStart = 0x18;
inline constexpr std::size_t kEngineNameOffset = 0x04;
inline constexpr std::size_t kVersionOffset = 0x14;
inline constexpr std::size_t kJet3SortOrder = 0x3A;
inline constexpr std::size_t kCodePage = 0x3C;
inline constexpr std::size_t kEncryptionKey = 0x3E;
inline constexpr std::size_t kPassword = 0x42;
inline constexpr std::size_t kJet4SortOrder = 0x6E;
inline constexpr std::size_t kCreationDate = 0x72;

inline constexpr std::uint8_t kPageHeader = 0x00;
inline constexpr std::uint8_t kPageData = 0x01;
inline constexpr std::uint8_t kPageTableDef = 0x02;
inline constexpr std::uint8_t kPageIndexNode = 0x03;
inline constexpr std::uint8_t kPageIndexLeaf = 0x04;
inline constexpr std::uint8_t kPageUsageMap = 0x05;

// Fields every data, definition and index page has.
inline constexpr std::size_t kPageFreeSpace = 0x02;
inline constexpr std::size_t kPageOwner = 0x04;  // data and index pages: the table's definition
inline constexpr std::size_t kTdefNextPage = 0x04;
inline constexpr std::size_t kTdefLength = 0x08;  // bytes of the definition, this header less
inline constexpr std::size_t kTdefHeader = 8;     // repeated on each continuation page
// Jet 4 definitions only.
inline constexpr std::size_t kJet4TdefTag = 12;           // 1625, as Access writes
inline constexpr std::size_t kJet4TdefAutoNumberOn = 24;  // 1 when a column is an auto-number
inline constexpr std::size_t kJet4ColTag = 1;             // in the column block
inline constexpr std::size_t kJet4ColSortOrder = 11;      // text columns (numbers: precision)
inline constexpr std::size_t kJet4ColSortVersion = 14;    // text columns: the sort order's version
inline constexpr std::size_t kJet4ColComplexId = 11;      // complex columns: 4-byte key
inline constexpr std::size_t kJet4IndexTag = 0;           // in real and logical index blocks
inline constexpr std::uint32_t kJet4Tag = 1625;
inline constexpr std::uint32_t kJet4RealIndexTag = 1923;
inline constexpr std::uint8_t kTableUser = 0x4E;
inline constexpr std::uint8_t kTableSystem = 0x53;
// A real index block lists 10 columns of 3 bytes (number, 1 = ascending), unused ones
// 0xFFFF; its used-page map and first page follow them.
inline constexpr std::size_t kIndexColumnSlots = 10;
inline constexpr std::size_t kIndexColumnSize = 3;
// A logical index block: the relationship's related index, none for a table's own index.
inline constexpr std::uint32_t kNoRelatedIndex = 0xFFFFFFFF;
inline constexpr std::uint8_t kIndexPrimary = 1;
inline constexpr std::uint8_t kIndexForeign = 2;
inline constexpr char kLongValueOwner[4] = {'L', 'V', 'A', 'L'};  // in place of the owner

// Usage map row: byte 0 map type.
//   type 0: 1 4 first page, 5.. bitmap (bit k = page first + k)
//   type 1: 1.. 4-byte numbers of bitmap pages; bitmap page k covers pages from
//           k * (pageSize - 4) * 8, its bitmap starting at byte 4 of the page.
inline constexpr std::uint8_t kMapInline = 0;
inline constexpr std::uint8_t kMapPaged = 1;
inline constexpr std::size_t kMapInlineStart = 1;
inline constexpr std::size_t kMapInlineBitmap = 5;
inline constexpr std::size_t kMapPagedList = 1;
inline constexpr std::size_t kMapPageBitmap = 4;
inline constexpr std::size_t kMapRowSize = 69;  // as Access makes them: 64 bytes of bitmap

// Rows are addressed by an 8-bit slot number; more slots on a page cannot be real.
inline constexpr std::size_t kMaxRowsPerPage = 256;

inline constexpr std::uint16_t kRowDeleted = 0x8000;
inline constexpr std::uint16_t kRowLookup = 0x4000;
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;

// Long value field in a row (12 bytes): 4 length + kind bits, 4 data pointer, 4 stamp.
inline constexpr std::uint32_t kLongInline = 0x80000000;
inline constexpr std::uint32_t kLongSingle = 0x40000000;
inline constexpr std::uint32_t kLongLengthMask = 0x3FFFFFFF;
inline constexpr std::size_t kLongFieldSize = 12;

// Column flags.
inline constexpr std::uint8_t kColFixed = 0x01;
inline constexpr std::uint8_t kColUpdatable = 0x02;  // clear: the engine maintains it
inline constexpr std::uint8_t kColAutoLong = 0x04;
inline constexpr std::uint8_t kColAutoGuid = 0x40;
// Jet 4 extra column flags.
inline constexpr std::uint8_t kColCompressedText = 0x01;

// ACE.
inline constexpr std::uint8_t kAceFirstVersion = 2;  // format codes 2..6 (header 0x14)
inline constexpr std::uint8_t kAceLastVersion = 6;
// Column kinds ACE adds: a complex column (multi-value field, attachment, memo history)
// holds a 4-byte key into a hidden table "f_<GUID>_<column>", found through
// MSysComplexColumns (ComplexID -> FlatTableID, ComplexTypeObjectID); BIGINT holds 8
// bytes; an extended date/time 42 ASCII bytes,
//   "<19 digits: days since 0001-01-01>:<12 digits: seconds><7 digits: 100 ns>:7\0".
inline constexpr std::uint8_t kKindComplex = 0x12;
inline constexpr std::uint8_t kKindBigInt = 0x13;
inline constexpr std::uint8_t kKindExtendedDate = 0x14;
inline constexpr std::size_t kExtendedDateSize = 42;
// A calculated column (extra flags 0xC0) stores its value wrapped: 4 bytes of data length
// at 16, the data from 20, 23 bytes more than the data in all. Its kind as stored may
// differ from the kind of its values, which the table's properties name ("ResultType").
inline constexpr std::uint8_t kColCalculated = 0xC0;
inline constexpr std::size_t kCalcLength = 16;
inline constexpr std::size_t kCalcData = 20;
// A calculated Decimal's data: 2 bytes length, 1 scale, 1 sign (non-zero: negative), then
// the magnitude's bytes (a multiple of 4, at most 16), little-endian in 8-byte runs from
// the last, a leading run of 4 bytes on its own.
inline constexpr std::size_t kCalcNumericDigits = 4;
// Text sort orders (the header's at 0x6E, each text column's at kJet4ColSortOrder): a
// 2-byte locale then, 3 bytes on, a 1-byte version. 1033 version 0 is "General Legacy",
// the order Jet 4 keys text in; version 1 is Access 2010's "General".
inline constexpr std::uint16_t kSortGeneral = 1033;

// Table properties: the catalog row's LvProp holds "MR2\0" then blocks of 4 length (this
// header included), 2 type (0x80: the property names, each 2 length + UCS-2; 0x00: the
// table's own values; 0x01: a column's), a values block starting with 4 length + 2
// length + UCS-2 of the column's name, then per value: 2 length, 1 DDL flag, 1 kind,
// 2 name number, 2 data length, data.
inline constexpr char kPropertiesMagic[4] = {'M', 'R', '2', '\0'};
inline constexpr std::uint16_t kPropertyNames = 0x80;
inline constexpr std::uint16_t kColumnProperties = 0x01;

// Index flags.
inline constexpr std::uint8_t kIdxUnique = 0x01;
inline constexpr std::uint8_t kIdxIgnoreNulls = 0x02;
inline constexpr std::uint8_t kIdxRequired = 0x08;

// Catalog (MSysObjects) facts.
inline constexpr std::uint32_t kCatalogPage = 2;
inline constexpr std::int32_t kObjectTable = 1;
inline constexpr std::uint32_t kObjectSystemFlags = 0x80000002;

struct Layout {
  std::size_t pageSize;
  std::size_t headerObfuscatedLength;
  std::size_t passwordLength;

  // Data pages.
  std::size_t dataRowCount;
  std::size_t dataRowOffsets;

  // Index pages.
  std::size_t indexPrev;
  std::size_t indexNext;
  std::size_t indexTail;
  std::size_t indexPrefix;  // 1 byte (Jet 3) or 2 (Jet 4)
  std::size_t indexLevel;
  std::size_t indexBitmap;
  std::size_t indexFirstEntry;

  // Table definition (joined buffer).
  std::size_t tdefRowCount;
  std::size_t tdefAutoNumber;
  std::size_t tdefTableType;
  std::size_t tdefMaxCols;
  std::size_t tdefVarCols;
  std::size_t tdefColCount;
  std::size_t tdefIndexCount;
  std::size_t tdefRealIndexCount;
  std::size_t tdefUsedPages;
  std::size_t tdefFreePages;
  std::size_t tdefRealIndexStats;  // start of the per real index statistics
  std::size_t realIndexStatsSize;

  // Column block.
  std::size_t colSize;
  std::size_t colType;
  std::size_t colNumber;
  std::size_t colVarOffset;
  std::size_t colId;
  std::size_t colCodePage;  // Jet 3 only; 0 = none
  std::size_t colPrecision;
  std::size_t colScale;
  std::size_t colFlags;
  std::size_t colExtraFlags;  // Jet 4 only; 0 = none
  std::size_t colFixedOffset;
  std::size_t colLength;

  std::size_t nameLengthSize;  // 1 (Jet 3, 8-bit text) or 2 (Jet 4, UCS-2)

  // Real index block: leading tag, 10 x (column number 2, order 1), used pages 4,
  // first page 4, then flags after `realIndexFlags` bytes from the block start.
  std::size_t realIndexSize;
  std::size_t realIndexColumns;
  std::size_t realIndexFlags;
  // Logical index block.
  std::size_t indexSize;
  std::size_t indexNumber;
  std::size_t indexRealNumber;
  std::size_t indexRelatedIndex;
  std::size_t indexType;

  // Rows.
  std::size_t rowCountSize;  // num_cols, var_len, var table entries, eod: 1 or 2 bytes
};

inline constexpr Layout kJet3{
    .pageSize = 2048,
    .headerObfuscatedLength = 126,
    .passwordLength = 20,
    .dataRowCount = 0x08,
    .dataRowOffsets = 0x0A,
    .indexPrev = 0x08,
    .indexNext = 0x0C,
    .indexTail = 0x10,
    .indexPrefix = 0x14,
    .indexLevel = 0x15,
    .indexBitmap = 0x16,
    .indexFirstEntry = 0xF8,
    .tdefRowCount = 12,
    .tdefAutoNumber = 16,
    .tdefTableType = 20,
    .tdefMaxCols = 21,
    .tdefVarCols = 23,
    .tdefColCount = 25,
    .tdefIndexCount = 27,
    .tdefRealIndexCount = 31,
    .tdefUsedPages = 35,
    .tdefFreePages = 39,
    .tdefRealIndexStats = 43,
    .realIndexStatsSize = 8,
    .colSize = 18,
    .colType = 0,
    .colNumber = 1,
    .colVarOffset = 3,
    .colId = 5,
    .colCodePage = 11,
    .colPrecision = 11,
    .colScale = 12,
    .colFlags = 13,
    .colExtraFlags = 0,
    .colFixedOffset = 14,
    .colLength = 16,
    .nameLengthSize = 1,
    .realIndexSize = 39,
    .realIndexColumns = 0,
    .realIndexFlags = 38,
    .indexSize = 20,
    .indexNumber = 0,
    .indexRealNumber = 4,
    .indexRelatedIndex = 9,
    .indexType = 19,
    .rowCountSize = 1,
};

inline constexpr Layout kJet4{
    .pageSize = 4096,
    .headerObfuscatedLength = 128,
    .passwordLength = 40,
    .dataRowCount = 0x0C,
    .dataRowOffsets = 0x0E,
    .indexPrev = 0x0C,
    .indexNext = 0x10,
    .indexTail = 0x14,
    .indexPrefix = 0x18,
    .indexLevel = 0x1A,
    .indexBitmap = 0x1B,
    .indexFirstEntry = 0x1E0,
    .tdefRowCount = 16,
    .tdefAutoNumber = 20,
    .tdefTableType = 40,
    .tdefMaxCols = 41,
    .tdefVarCols = 43,
    .tdefColCount = 45,
    .tdefIndexCount = 47,
    .tdefRealIndexCount = 51,
    .tdefUsedPages = 55,
    .tdefFreePages = 59,
    .tdefRealIndexStats = 63,
    .realIndexStatsSize = 12,
    .colSize = 25,
    .colType = 0,
    .colNumber = 5,
    .colVarOffset = 7,
    .colId = 9,
    .colCodePage = 0,
    .colPrecision = 11,
    .colScale = 12,
    .colFlags = 15,
    .colExtraFlags = 16,
    .colFixedOffset = 21,
    .colLength = 23,
    .nameLengthSize = 2,
    .realIndexSize = 52,
    .realIndexColumns = 4,
    .realIndexFlags = 46,
    .indexSize = 28,
    .indexNumber = 4,
    .indexRealNumber = 8,
    .indexRelatedIndex = 13,
    .indexType = 23,
    .rowCountSize = 2,
};

// A 4-byte data pointer: row number in the low byte, page number in the upper three.
inline constexpr std::uint32_t pointerPage(std::uint32_t p) {
  return p >> 8;
}
inline constexpr std::uint8_t pointerRow(std::uint32_t p) {
  return static_cast<std::uint8_t>(p);
}

// ---- A new Jet 4 file, as this engine makes it ----
//
//   page 0  header: "Standard Jet DB", format 1 at 0x14; 0x18..0x97 obfuscated with RC4
//           (fixed key C7 DA 39 6B): 0x3C code page 1252, 0x42 password area (40 bytes,
//           empty: the creation date's whole days repeated), 0x6E sort order 0x409
//           (General), 0x72 creation date (double)
//   page 1  the file's map of free pages (data page, row 0: type 0 map from page 0)
//   page 2  catalog definition (MSysObjects)
//   page 3  catalog data page
//   page 4  usage map rows (catalog used/free; later tables add theirs on pages of their own)
// Each table added later takes: a definition page (and continuation pages when it needs
// more), a data page holding its map rows (used and free pages, indirect form; one map per
// index), and one empty leaf page per index.
//
// Table definition written here (Jet 4):
//   0 type 2, 1 const 1, 2 free space - 8, 4 next page (0: none), 8 length of the
//   definition, 12 tag 1625, 16 rows, 20 last auto-number, 24 auto-number on (1), 40 table
//   type (0x4E user, 0x53 system), 41 max columns, 43 variable columns, 45 columns,
//   47 logical indexes, 51 real indexes, 55 used map, 59 free map, 63 index statistics
//   (12 each), column blocks (25 each; a decimal's precision at 11 and scale at 12, text's
//   sort order 1033 version 0 at 11), names (2-byte length + UTF-16LE), real index blocks
//   (52: tag 1923, 10 x [column 2, order 1: 1 ascending], used map 4, first page 4, 4 zero,
//   flags 1 (0x80, unique 0x01, ignore nulls 0x02, primary key 0x08), 1 zero, 4 zero),
//   logical index blocks (28: tag 1625, number 4, real index 4, 0, FFFFFFFF, 0, 0, 0,
//   type 1 (1 primary key, 0 other), 4 zero), index names, FFFF. Past the first page's 4096
//   bytes it goes on after the 8-byte header (type 2, 1, free space, next page) of each
//   continuation page, as Access chains them.

inline constexpr std::uint16_t kNewFileCodePage = 1252;        // the header's code page
inline constexpr std::size_t kNewFileMapRowBytes = 4000 - 14;  // page 1's map row, as Access
// Catalog ids of the containers every reader expects, and of MSysDb.
inline constexpr std::int64_t kRootContainerId = 0x0F000000;
inline constexpr std::int64_t kTablesContainerId = 0x0F000001;
inline constexpr std::int64_t kDatabasesContainerId = 0x0F000002;
inline constexpr std::int64_t kRelationshipsContainerId = 0x0F000003;
inline constexpr std::int64_t kMSysDbId = 0x10000000;

}  // namespace mdb::fmt
