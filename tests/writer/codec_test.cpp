// Index keys and row layouts as pure functions, against bytes taken from Access-made files.
#include <gtest/gtest.h>

#include "mdb/format/codec.h"
#include "mdb/format/index_key.h"
#include "mdb/format/row_encode.h"
#include "mdb/sort_order.h"

namespace {

using mdb::Kind;
using mdb::Value;
using Bytes = std::vector<std::uint8_t>;

// Builds one column's key, leaving the refusal text, scale and text order out. EXPECT is used
// because ASSERT cannot stand in a function that returns a value, so a refusal fails the test and
// still returns whatever was appended.
Bytes key(Kind kind, const Value& v, bool asc = true, bool jet4 = true) {
  Bytes out;
  EXPECT_TRUE(mdb::wr::appendKeyColumn(kind, v, asc, out, nullptr, jet4));
  return out;
}

TEST(IndexKey, MatchesKeysInAccessFiles) {
  struct Case {
    Kind kind;
    Value value;
    bool ascending, jet4;
    Bytes want;
  };
  // Numbers are keyed so that plain byte order sorts them: high byte first, sign bit flipped, so
  // -1 (7F FF FF FF) falls below 0 (80 00 00 00). Descending turns the bytes over: 0x12 becomes 80
  // 12, then 7F ED, and the flag goes from 7F to 80. A null is a lone 00 without a flag. The two
  // blanks ending "CORE USER  " add nothing, while the one inside gives 07. The Jet 3 key of
  // "Table1" has no 01 before its closing 00.
  const Case cases[] = {
      {Kind::Long, Value(0), true, true, {0x7F, 0x80, 0x00, 0x00, 0x00}},
      {Kind::Long, Value(-1), true, true, {0x7F, 0x7F, 0xFF, 0xFF, 0xFF}},
      {Kind::Integer, Value(0x12), false, true, {0x80, 0x7F, 0xED}},
      {Kind::Long, Value(), true, true, {0x00}},
      {Kind::Text,
       Value("abcdefg"),
       true,
       true,
       {0x7F, 0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x01, 0x00}},
      {Kind::Text,
       Value("CORE USER  "),
       true,
       true,
       {0x7F, 0x4D, 0x64, 0x69, 0x51, 0x07, 0x6F, 0x6B, 0x51, 0x69, 0x01, 0x00}},
      {Kind::Text, Value("row9"), true, true, {0x7F, 0x69, 0x64, 0x73, 0x48, 0x01, 0x00}},
      {Kind::Text, Value("Table1"), true, false, {0x7F, 0x77, 0x60, 0x61, 0x6D, 0x66, 0x57, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toText());
    EXPECT_EQ(key(c.kind, c.value, c.ascending, c.jet4), c.want);
  }
}

// Jet 4's keys for the kinds a converted bank indexes, as Jet 4 writes them (the text keys
// as Jackcess, Access's independent reader, encodes them for its own deep check).
TEST(IndexKey, Jet4KeysOfEveryIndexableKind) {
  // A decimal key here is the flag, a sign byte and 16 bytes of magnitude, high byte first. These
  // fill the first 15 of the 16, so each case spells out just the last one: 1.5 at scale 2 is 150,
  // 0x96, and its complement is 0x69.
  const Bytes ones(15, 0xFF), zeros(15, 0x00);
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    Kind kind;
    Value value;
    bool ascending;
    Bytes want;
  };
  // In the descending binary case the ninth byte starts a second run: 09 becomes F6, the seven
  // padding zeros become FF, and the closing FE is the complement of 01, the one byte that run
  // really holds. Yes is keyed 00 and no FF, so yes sorts first when ascending. In the descending
  // decimals of this table the sign byte stays as it is and the magnitude alone is turned over.
  const Case cases[] = {
      {"yes", Kind::Boolean, Value(true), true, {0x7F, 0x00}},
      {"no", Kind::Boolean, Value(false), true, {0x7F, 0xFF}},
      {"a null yes/no is no", Kind::Boolean, Value(), true, {0x7F, 0xFF}},
      {"yes, descending", Kind::Boolean, Value(true), false, {0x80, 0xFF}},
      {"replication id: runs of 8 bytes, 09 between, the last run's length after it",
       Kind::ReplicationId,
       Value("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
       true,
       {0x7F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x09, 0x01, 0x23, 0x45, 0x67, 0x89,
        0xAB, 0xCD, 0xEF, 0x08}},
      {"binary, descending: every byte but the 09s complemented",
       Kind::Binary,
       Value(mdb::Bytes{{1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       false,
       {0x80, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0x09, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFE}},
      {"binary, short",
       Kind::Binary,
       Value(mdb::Bytes{{1, 2, 3}}),
       true,
       {0x7F, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0x03}},
      {"decimal 1.5 at scale 2: FF, then 150", Kind::Numeric, Value("1.5"), true,
       cat({{0x7F, 0xFF}, zeros, {0x96}})},
      {"decimal -1.5: 00, then 150 complemented", Kind::Numeric, Value("-1.50"), true,
       cat({{0x7F, 0x00}, ones, {0x69}})},
      {"decimal 1.5, descending (Jet 4's order)", Kind::Numeric, Value("1.5"), false,
       cat({{0x80, 0xFF}, ones, {0x69}})},
      {"decimal -1.5, descending", Kind::Numeric, Value("-1.5"), false,
       cat({{0x80, 0x00}, zeros, {0x96}})},
      {"an empty text", Kind::Text, Value(""), true, {0x7F, 0x01, 0x00}},
      {"letters without regard to case",
       Kind::Text,
       Value("Zz"),
       true,
       {0x7F, 0x78, 0x78, 0x01, 0x00}},
      {"an accent: the base letter, then an extra byte",
       Kind::Text,
       Value("é"),
       true,
       {0x7F, 0x51, 0x01, 0x0E, 0x00}},
      {"an accent after a plain letter: 02 for the letter",
       Kind::Text,
       Value("eé"),
       true,
       {0x7F, 0x51, 0x51, 0x01, 0x02, 0x0E, 0x00}},
      {"a hyphen: passed over, its place and code at the end",
       Kind::Text,
       Value("a-b"),
       true,
       {0x7F, 0x4A, 0x4C, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x00}},
      {"text, descending: complemented, then 00",
       Kind::Text,
       Value("abc"),
       false,
       {0x80, 0xB5, 0xB3, 0xB2, 0xFE, 0xFF, 0x00}},
      {"Windows-1252 beyond Latin-1", Kind::Text, Value("€"), true, {0x7F, 0x35, 0xA1, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    std::string why;
    // The 2 is the decimals' scale, passed for the other kinds as well. The argument after it is
    // left at its default, which must go on meaning Jet 4's treatment of a descending decimal's
    // sign, or the two descending decimal cases fail.
    ASSERT_TRUE(mdb::wr::appendKeyColumn(c.kind, c.value, c.ascending, out, &why, true, 2)) << why;
    EXPECT_EQ(out, c.want);
  }
  // Access 2007 and later key a descending decimal with its sign byte complemented too.
  for (const auto& [value, want] : {std::pair{"1.5", cat({{0x80, 0x00}, ones, {0x69}})},
                                    std::pair{"-1.5", cat({{0x80, 0xFF}, zeros, {0x96}})},
                                    std::pair{"0", cat({{0x80, 0x00}, ones, {0xFF}})}}) {
    Bytes out;
    // The closing true asks for the later rule. For 1.5 the sign FF becomes 00 and 0x96 becomes
    // 0x69. For -1.5 the magnitude, already complemented for being negative, is complemented back
    // to 0x96. Zero takes the positive sign, so the three keys sort 1.5, 0, -1.5, as a descending
    // index needs.
    ASSERT_TRUE(
        mdb::wr::appendKeyColumn(Kind::Numeric, Value(value), false, out, nullptr, true, 2, true));
    EXPECT_EQ(out, want) << value;
  }
}

TEST(IndexKey, OrderOfKeysIsTheOrderOfValues) {
  // The list must stay in ascending order, since neighbours are compared. It crosses zero because
  // the raw bits of negative doubles grow with their magnitude: without special handling -700.25
  // would sort after -1.5.
  const double dates[] = {-700.25, -1.5, 0, 0.5, 36000, 36000.75};
  for (std::size_t i = 1; i < std::size(dates); ++i)
    EXPECT_LT(key(Kind::DateTime, Value(mdb::DateTime{dates[i - 1]})),
              key(Kind::DateTime, Value(mdb::DateTime{dates[i]})));
  // Null's single 00 is below the 7F that starts an ascending value, so nulls come before even a
  // very low number.
  EXPECT_LT(key(Kind::Long, Value()), key(Kind::Long, Value(-2000000000)));
  EXPECT_GT(key(Kind::Long, Value(5), false), key(Kind::Long, Value(6), false));
}

// Jet 4 and ACE key every character, in both General orders; text that is not UTF-8 is
// refused, with nothing appended.
TEST(IndexKey, EveryCharacterHasAKeyInJet4) {
  using mdb::wr::TextOrder;
  for (TextOrder order : {TextOrder::GeneralLegacy, TextOrder::General})
    for (const char* text : {"中文", "a\xE2\x82\xAD", "\xF0\x9F\x98\x80"}) {  // ₭, an emoji
      Bytes out;
      std::string why;
      EXPECT_TRUE(
          mdb::wr::appendKeyColumn(Kind::Text, Value(text), true, out, &why, true, 0, false, order))
          << why;
      // An empty text already takes three bytes (7F 01 00), so a longer key shows that the
      // character left something in it and was not skipped.
      EXPECT_GT(out.size(), 3u) << text;
    }
  // The interface's view of the same: every valid text is known, and keyed alike.
  std::string bad;
  EXPECT_TRUE(mdb::sortOrderKnows("中文\xF0\x9F\x98\x80"));
  // The valid "a" before the bad byte is not part of what is reported: `bad` receives just the
  // piece that could not be read.
  EXPECT_FALSE(mdb::sortOrderKnows("a\xFF", &bad));
  EXPECT_EQ(bad, "\xFF");
  Bytes general;
  mdb::wr::appendKeyColumn(Kind::Text, Value("中文"), true, general, nullptr, true, 0, false,
                           mdb::wr::TextOrder::General);
  // Both calls must name the same order, and the public function returns the whole ascending key,
  // its 7F flag and closing 00 included.
  EXPECT_EQ(mdb::textIndexKey("中文", mdb::TextSortOrder::General), std::optional<Bytes>(general));
  EXPECT_EQ(mdb::textIndexKey("a\xFF", mdb::TextSortOrder::General), std::nullopt);
  // Jet 3 leaves out what its code page cannot hold (such text is refused before, by the
  // code page).
  EXPECT_EQ(key(Kind::Text, Value("中文"), true, false), (Bytes{0x7F, 0x00}));
  // Jet 3 skips a character its code page lacks but still refuses broken UTF-8, so "a\xFF" is
  // tried in both formats.
  for (const auto& [text, jet4] : {std::pair{"a\xFF", false}, std::pair{"a\xFF", true},
                                   std::pair{"\xED\xA0\x80", true}}) {  // a lone surrogate
    Bytes out;
    std::string why;
    EXPECT_FALSE(mdb::wr::appendKeyColumn(Kind::Text, Value(text), true, out, &why, jet4));
    // The "a" could have been keyed before the bad byte was met, so an empty buffer shows that no
    // partial key is left behind in a refusal.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(why.empty()) << text;
  }
}

// Access keys a text's first 255 UTF-16 units (a pair cut after its first half, as Access
// cuts it), trailing blanks dropped, text and memo alike; a descending key is the
// ascending one complemented, after a 00 of its own, and then 00.
TEST(IndexKey, TextKeysHoldTheFirst255UnitsEitherWay) {
  using mdb::wr::TextOrder;
  // Unlike key(), this lets the caller pick the text order. That is the last parameter, so the
  // scale (0) and the decimal rule (false), which a text has no use for, are spelled out to reach
  // it.
  auto textKey = [](Kind kind, const std::string& t, bool asc, TextOrder order) {
    Bytes out;
    EXPECT_TRUE(mdb::wr::appendKeyColumn(kind, Value(t), asc, out, nullptr, true, 0, false, order));
    return out;
  };
  // An emoji takes two UTF-16 units, so after 254 letters its first half is unit 255 and its
  // second half falls outside the key.
  const std::string a254(254, 'a');
  for (TextOrder order : {TextOrder::GeneralLegacy, TextOrder::General}) {
    SCOPED_TRACE(static_cast<int>(order));
    EXPECT_EQ(textKey(Kind::Text, std::string(300, 'a'), true, order),
              textKey(Kind::Text, std::string(255, 'a'), true, order));
    // The character after the 300 letters lies past the cut, so it must leave no trace, neither in
    // the key proper nor in the extra bytes at its end.
    EXPECT_EQ(textKey(Kind::Memo, std::string(300, 'a') + "中", true, order),
              textKey(Kind::Text, std::string(255, 'a'), true, order));
    EXPECT_EQ(textKey(Kind::Text, "题目   ", true, order),
              textKey(Kind::Text, "题目", true, order));
    // U+1F600 and U+1F603 share their first half.
    EXPECT_EQ(textKey(Kind::Text, a254 + "\xF0\x9F\x98\x80", true, order),
              textKey(Kind::Text, a254 + "\xF0\x9F\x98\x83", true, order));
    // Uncut, the two emoji have different keys, so their equality above comes from the cut and not
    // from a weight they share.
    EXPECT_NE(textKey(Kind::Text, "\xF0\x9F\x98\x80", true, order),
              textKey(Kind::Text, "\xF0\x9F\x98\x83", true, order));
    for (const char* t : {"中文", "Ärger", "co-op", "ｶﾀｶﾅ"}) {
      const Bytes up = textKey(Kind::Text, t, true, order);
      Bytes down = textKey(Kind::Text, t, false, order);
      // With "abc" the ascending key 7F 4A 4C 4D 01 00 becomes 80 B5 B3 B2 FE FF 00, one byte
      // more. This is an ASSERT because the loop below indexes `up` by what remains of `down`.
      ASSERT_EQ(down.size(), up.size() + 1) << t;
      EXPECT_EQ(down.back(), 0x00);
      down.pop_back();
      EXPECT_EQ(down.back(), 0xFF) << t;  // the 00 written before complementing
      down.pop_back();
      for (std::size_t i = 0; i < down.size(); ++i)
        EXPECT_EQ(down[i], static_cast<std::uint8_t>(~up[i])) << t << " byte " << i;
    }
  }
}

// A table of four columns: a fixed Long, two texts in variable slots 0 and 1, a Boolean.
mdb::StoredTable layout(mdb::Format format) {
  struct Col {
    const char* name;
    Kind kind;
    std::uint16_t number, varIndex, fixedOffset, length;
    std::uint8_t flags;
  };
  // The Boolean has length 0 since it takes no bytes of its own in the row; its value is read back
  // through present(). Variable slots are numbered apart from columns, so t2 is column 3 but slot
  // 1.
  const Col cols[] = {{"id", Kind::Long, 0, 0, 0, 4, 0x03},
                      {"t1", Kind::Text, 1, 0, 0, 255, 0x02},
                      {"flag", Kind::Boolean, 2, 0, 0, 0, 0x03},
                      {"t2", Kind::Text, 3, 1, 0, 255, 0x02}};
  mdb::StoredTable t;
  t.format = format;
  // These counts have to agree with the list above: four columns, two of them in variable slots.
  t.maxColumns = 4;
  t.varColumns = 2;
  // Definitions and places are filled in step, so one index finds both halves of a column, and the
  // row tests use that index as the column number.
  for (const Col& c : cols) {
    mdb::Column column;
    column.name = c.name;
    column.kind = c.kind;
    column.number = c.number;
    t.def.columns.push_back(column);
    mdb::ColumnPlace place;
    place.number = c.number;
    place.varIndex = c.varIndex;
    place.fixedOffset = c.fixedOffset;
    place.byteLength = c.length;
    place.flags = c.flags;
    t.places.push_back(place);
  }
  return t;
}

TEST(RowLayout, BuildsAndParsesRowsOfBothFormatsAndSizes) {
  for (auto format : {mdb::Format::Jet3, mdb::Format::Jet4}) {
    // With 0 and 3 the row stays under 256 bytes; with 200 and 255 the second text alone is 300
    // and 355 bytes. Length 0 also checks that an empty field comes back empty and not null.
    for (std::size_t len : {0u, 3u, 200u, 255u}) {
      SCOPED_TRACE(std::to_string(len) + (format == mdb::Format::Jet3 ? " jet3" : " jet4"));
      auto l = layout(format);
      mdb::RawRow r = mdb::emptyRow(l);
      mdb::setField(r, l, 0, Bytes{1, 2, 3, 4});
      mdb::setField(r, l, 1, Bytes(len, 'x'));
      mdb::setBoolean(r, l, 2, true);
      mdb::setField(r, l, 3, Bytes(len + 100, 'y'));  // past 256 bytes: Jet 3 jumps
      Bytes bytes = mdb::buildRow(l, r);
      mdb::RawRow back = mdb::parseRow(l, bytes);
      EXPECT_EQ(mdb::field(back, l, 0), (Bytes{1, 2, 3, 4}));
      EXPECT_EQ(mdb::field(back, l, 1), Bytes(len, 'x'));
      EXPECT_TRUE(mdb::present(back, l, 2));
      EXPECT_EQ(mdb::field(back, l, 3), Bytes(len + 100, 'y'));
      // Nulling the first text moves the second one forward in the row, so reading t2 back intact
      // shows that its offset was worked out anew.
      mdb::setField(back, l, 1, std::nullopt);
      mdb::RawRow again = mdb::parseRow(l, mdb::buildRow(l, back));
      EXPECT_EQ(mdb::field(again, l, 1), std::nullopt);
      EXPECT_EQ(mdb::field(again, l, 3), Bytes(len + 100, 'y'));
    }
  }
}

TEST(RowLayout, Jet4TextIsCompressedOnlyWhenShorterAndAllowed) {
  using mdb::encodeText;
  // Compressed, "abc" is the two-byte mark and three letters, 5 bytes against 6. For "ab" both
  // forms take 4 bytes, and a tie stays UTF-16.
  EXPECT_EQ(encodeText("abc", mdb::Format::Jet4, true, nullptr),
            (Bytes{0xFF, 0xFE, 'a', 'b', 'c'}));
  EXPECT_EQ(encodeText("ab", mdb::Format::Jet4, true, nullptr), (Bytes{'a', 0, 'b', 0}));
  EXPECT_EQ(encodeText("ab", mdb::Format::Jet4, false, nullptr), (Bytes{'a', 0, 'b', 0}));
  EXPECT_EQ(encodeText("中", mdb::Format::Jet4, true, nullptr), (Bytes{0x2D, 0x4E}));
  // The reader must accept the compressed form even for a text this short, which the encoder above
  // writes uncompressed.
  EXPECT_EQ(mdb::decodeText(Bytes{0xFF, 0xFE, 'a', 'b'}, mdb::Format::Jet4, nullptr), "ab");
}

}  // namespace
