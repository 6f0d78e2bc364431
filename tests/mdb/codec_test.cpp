// Text conversions and plain text forms of values.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mdb/carry.h"
#include "mdb/error.h"
#include "mdb/format/codec.h"
#include "mdb/format/ucs2_converters.h"
#include "mdb/value.h"

namespace {

// The bytes are copied into a vector for appendJet4Text, which appends to its output, so the
// result is exactly what these bytes decode to.
std::string jet4(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> v(bytes);
  std::string out;
  mdb::appendJet4Text(v, out);
  return out;
}

// The UTF-8 one converter makes of little-endian UCS-2 bytes. Also checks what it says of
// ASCII: text with an ASCII character must say so, and CJK-only text may not.
std::string convertWith(const mdb::Ucs2Converter& converter, std::span<const std::uint8_t> bytes) {
  // The converter writes through a bare pointer, so the string must already have room for the
  // longest possible result; it is cut to the returned end afterwards. Capacity is asked for in
  // bytes, while convert counts two-byte units.
  std::string out(mdb::ucs2Utf8Capacity(bytes.size()), '\0');
  bool ascii = false;
  char* end = converter.convert(bytes.data(), bytes.size() / 2, out.data(), ascii);
  out.resize(static_cast<std::size_t>(end - out.data()));
  bool hasAscii = false, hasSurrogate = false;
  // Stopping at i + 1 keeps an odd last byte from being read as half a unit, matching the halved
  // count given to the converter.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned u = bytes[i] | (bytes[i + 1] << 8);
    hasAscii = hasAscii || u < 0x80;
    hasSurrogate = hasSurrogate || (u >= 0xD800 && u <= 0xDFFF);
  }
  // The flag is checked in both directions except for text with surrogates and no ASCII, where
  // either answer passes. Text such as a lone U+00E9, and empty text, must leave it false. These
  // are EXPECT checks because a function that returns a value cannot use ASSERT.
  if (hasAscii) {
    EXPECT_TRUE(ascii) << converter.name << " missed an ASCII character";
  } else if (!hasSurrogate) {
    EXPECT_FALSE(ascii) << converter.name << " saw ASCII in none";
  }
  return out;
}

TEST(Text, Jet4PlainAndCompressedForms) {
  EXPECT_EQ(jet4({'a', 0, 'b', 0}), "ab");
  EXPECT_EQ(jet4({0x2D, 0x4E, 0x87, 0x65}), "中文");
  // The units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. On
  // its own, D83D becomes U+FFFD, as the next check shows.
  EXPECT_EQ(jet4({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(jet4({0x3D, 0xD8}), "\xEF\xBF\xBD");                  // lone surrogate
  // Compressed: 1-byte characters, 00 switches to 2-byte characters and back.
  EXPECT_EQ(jet4({0xFF, 0xFE, 'h', 'i'}), "hi");
  // After the FF FE mark, 'a' is one byte, 00 switches to wide, 2D 4E is U+4E2D, and the second 00
  // switches back for 'b'.
  EXPECT_EQ(jet4({0xFF, 0xFE, 'a', 0x00, 0x2D, 0x4E, 0x00, 'b'}), "a中b");
  EXPECT_EQ(jet4({0xFF, 0xFE, 'a', 0x00, 0x2D}), "a");  // cut-off character dropped
  // A compressed byte stands for the code point of the same number, so E9 is U+00E9 and takes two
  // bytes in UTF-8.
  EXPECT_EQ(jet4({0xFF, 0xFE, 0xE9}), "é");
}

TEST(Text, Jet4EncodingRoundTrips) {
  for (std::string s : {"", "plain", "é and ü", "中文题目", "\xF0\x9F\x98\x80"}) {
    // Only the round trip is asserted, not which form was chosen, so the encoder may leave text
    // uncompressed even when compress is true.
    for (bool compress : {false, true}) {
      std::string enc;
      mdb::encodeJet4Text(s, compress, enc);
      std::string back;
      mdb::appendJet4Text(std::span(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size()),
                          back);
      EXPECT_EQ(back, s);
    }
  }
  // The count is in UTF-16 units, not characters: 1 for 'a', 1 for the CJK character and 2 for the
  // surrogate pair.
  EXPECT_EQ(mdb::utf16Length("a中\xF0\x9F\x98\x80"), 4u);
}

// Long UCS-2 texts, where runs of CJK go eight characters at a time and everything else one
// by one: random mixes of every UTF-8 length round-trip, appended after existing text.
TEST(Text, LongUcs2TextsRoundTripInEveryMix) {
  // The fixed seed makes a failure repeatable. The standard fixes this generator's output but not
  // that of its distributions, hence the plain remainders below.
  std::mt19937 rng(7);
  // The ranges give UTF-8 lengths of 1, 2, 3, 3 and 4 bytes. They leave out D800 to DFFF, because
  // a lone surrogate turns into U+FFFD and could not round-trip. Index 2, the CJK range, is relied
  // on by number below.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x20, 0x7E}, {0xA0, 0x7FF}, {0x4E00, 0x9FA5}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
  // A separate encoder written out here, so the expected text does not depend on the code under
  // test.
  auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths run from 0 to 39 characters, so empty text is covered too; a character above U+FFFF
    // adds two units.
    const int length = static_cast<int>(rng() % 40);
    // Mostly CJK, as in a question bank, with the other kinds mixed in.
    for (int i = 0; i < length; ++i) {
      // Three draws in four take the CJK range outright; the fourth picks evenly among all five.
      // CJK therefore makes up about 3/4 + 1/4 * 1/5 = 80% of the characters.
      const auto& [lo, hi] = ranges[rng() % 4 == 0 ? rng() % ranges.size() : 2];
      text += utf8(lo + static_cast<char32_t>(rng() % (hi - lo + 1)));
    }
    std::string ucs2;
    mdb::encodeUcs2(text, ucs2);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(ucs2.data()), ucs2.size());
    // The prefix would be lost or damaged if appendUcs2 overwrote its output instead of adding to
    // it.
    std::string out = "before|";
    mdb::appendUcs2(bytes, out);
    ASSERT_EQ(out, "before|" + text);
    for (const mdb::Ucs2Converter& converter : mdb::ucs2Converters())
      ASSERT_EQ(convertWith(converter, bytes), text) << converter.name;
  }
  // A lone surrogate between long CJK runs.
  std::vector<std::uint8_t> units;
  for (int i = 0; i < 10; ++i) units.insert(units.end(), {0x2D, 0x4E});
  // D83D is followed by 6587, which is no low surrogate. The converter must write U+FFFD for the
  // first unit alone and still convert the second, not swallow both as a pair.
  units.insert(units.end(), {0x3D, 0xD8});
  for (int i = 0; i < 10; ++i) units.insert(units.end(), {0x87, 0x65});
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "中";
  expected += "\xEF\xBF\xBD";
  for (int i = 0; i < 10; ++i) expected += "文";
  for (const mdb::Ucs2Converter& converter : mdb::ucs2Converters())
    EXPECT_EQ(convertWith(converter, units), expected) << converter.name;
}

// CJK texts of every length up to three blocks of 16, each also with one character of
// another width at every place: the ends of the block conversions (whole, overlapping,
// masked, one by one) must meet without a byte lost or doubled, with every converter.
TEST(Text, Ucs2BlockEndsMeetAtEveryLengthAndPlace) {
  // The three units take 1, 2 and 3 bytes in UTF-8. The last is as wide as its neighbours, so it
  // changes the content of a run without changing its layout.
  const std::pair<std::uint16_t, const char*> others[] = {
      {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x6587, "\xE6\x96\x87"}};
  const std::vector<mdb::Ucs2Converter> converters = mdb::ucs2Converters();
  // The list must end with the portable converter, so this test fails outright if it is absent or
  // moved. The names are C strings, so their contents are compared, not their addresses.
  ASSERT_STREQ(converters.back().name, "portable");
  for (std::size_t length = 0; length <= 48; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const auto& [unit, utf8] : others) {
        std::vector<std::uint8_t> units;
        std::string expected;
        for (std::size_t i = 0; i < length; ++i) {
          // When at equals length no unit matches it and the text is CJK throughout. Each place
          // otherwise has its own character, so a lost, doubled or swapped one shows: place 5 is
          // U+4E05, or E4 B8 85.
          const std::uint16_t u = i == at ? unit : static_cast<std::uint16_t>(0x4E00 + i);
          units.push_back(static_cast<std::uint8_t>(u & 0xFF));
          units.push_back(static_cast<std::uint8_t>(u >> 8));
          if (i == at) {
            expected += utf8;
          } else {
            // The three-byte form is enough here because these units stay between 4E00 and 4E2F.
            expected += static_cast<char>(0xE0 | (u >> 12));
            expected += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            expected += static_cast<char>(0x80 | (u & 0x3F));
          }
        }
        for (const mdb::Ucs2Converter& converter : converters)
          ASSERT_EQ(convertWith(converter, units), expected)
              << converter.name << ", length " << length << ", other at " << at;
      }
}

TEST(Text, CodePagesDecodeAndEncode) {
  mdb::Codepage gbk(936);
  EXPECT_EQ(gbk.number(), 936u);
  // Two double-byte characters followed by a single-byte one, so the decoder has to change width
  // within the text.
  std::vector<std::uint8_t> chinese = {0xD6, 0xD0, 0xCE, 0xC4, 'A'};
  std::string text;
  gbk.decode(chinese, text);
  EXPECT_EQ(text, "中文A");
  std::string back;
  gbk.encode(text, back);
  EXPECT_EQ(back, std::string(chinese.begin(), chinese.end()));

  mdb::Codepage western(1252);
  // Byte 80 is the euro sign in code page 1252, not U+0080. Byte 81 has no character there; it
  // passes through as U+0081 and must encode back to the same byte, so nothing is lost in a round
  // trip.
  std::vector<std::uint8_t> bytes = {'a', 0x80, 0xE9, 0x81};
  text.clear();
  western.decode(bytes, text);
  EXPECT_EQ(text, "a€é\xC2\x81");
  back.clear();
  western.encode(text, back);
  EXPECT_EQ(back, std::string(bytes.begin(), bytes.end()));
  back.clear();
  // A character the code page lacks raises an error and is not replaced by a question mark.
  EXPECT_THROW(western.encode("中", back), mdb::Error);

  // An unsupported number falls back to 1252, and number() reports the page in use, not the one
  // asked for.
  mdb::Codepage unknown(65000 + 123);
  EXPECT_EQ(unknown.number(), 1252u);
}

TEST(ValueText, PlainForms) {
  using mdb::Value;
  auto expect = [](const Value& v, const char* text) { EXPECT_EQ(v.toText(), text); };
  expect(Value(), "");
  expect(Value(true), "1");
  expect(Value(false), "0");
  expect(Value(-42), "-42");
  expect(Value(444.555), "444.555");
  expect(Value(0.1), "0.1");
  // The nearest float to 43.32 is about 43.3199997, and a plain widening would print those digits.
  // singleToDouble must give the double that prints as the short decimal.
  expect(Value(mdb::singleToDouble(43.32f)), "43.32");
  // Floats of this size are 512 apart, so the literal is held as -8540981760, and that whole
  // number is printed in full.
  expect(Value(mdb::singleToDouble(-8.5409818e+09f)), "-8540981760");
  expect(Value(mdb::singleToDouble(0.000345134f)), "0.000345134");
  expect(Value(mdb::Currency{35000}), "3.5000");
  // Currency counts ten-thousandths. The sign must survive even though the whole part is zero.
  expect(Value(mdb::Currency{-5}), "-0.0005");
  expect(Value(mdb::DateTime{27293.0}), "1974-09-21 00:00:00");
  expect(Value(mdb::DateTime{0.5}), "1899-12-30 12:00:00");
  // The fraction counts forward from the day: day -1 is 1899-12-29, plus a quarter day. Plain
  // addition would give 1899-12-28 18:00.
  expect(Value(mdb::DateTime{-1.25}), "1899-12-29 06:00:00");
  // This is about 86 microseconds short of midnight. Rounding to the second has to carry into the
  // next date, not print 23:59:59 or 24:00:00.
  expect(Value(mdb::DateTime{1.0 - 1e-9}), "1899-12-31 00:00:00");
  expect(Value(mdb::Bytes{{0x00, 0xAB, 0x10}}), "00ab10");
  expect(Value("文字"), "文字");
  EXPECT_EQ(mdb::kindName(mdb::Kind::Long), "Long Integer");
  EXPECT_EQ(mdb::kindName(mdb::Kind::Memo), "Memo");
}

// Text read back as a value, in the forms the text of a value takes: each kind one way in
// both directions, and a date before 1899-12-30 with its fraction counted forward from the
// day (1899-12-29 06:00 is -1.25: Access reads -0.75 as 1899-12-30 18:00).
TEST(ValueText, ParsedBackAsTheValueItNames) {
  using mdb::Kind;
  using mdb::Value;
  // Outer spaces are dropped for dates but kept for text. 8:05:09 is 8 * 3600 + 5 * 60 + 9 = 29109
  // seconds of the day. A decimal keeps its trailing zeros as scale, so -12.3400 is 123400 at
  // scale 4, with its lowest 32-bit word last.
  const struct {
    Kind kind;
    const char* text;
    Value value;
  } cases[] = {
      {Kind::DateTime, "1899-12-29 06:00", Value(mdb::DateTime{-1.25})},
      {Kind::DateTime, "1899-12-29 06:00:00", Value(mdb::DateTime{-1.25})},
      {Kind::DateTime, "1899-12-28 18:00:00", Value(mdb::DateTime{-2.75})},
      {Kind::DateTime, "1899-12-30 18:00", Value(mdb::DateTime{0.75})},
      {Kind::DateTime, "1899-12-29", Value(mdb::DateTime{-1.0})},
      {Kind::DateTime, "1974-09-21", Value(mdb::DateTime{27293.0})},
      {Kind::DateTime, " 2024-2-29 8:05:09 ", Value(mdb::DateTime{45351.0 + 29109.0 / 86400.0})},
      {Kind::DateTime, "12:00", Value(mdb::DateTime{0.5})},
      {Kind::DateTime, "0100-01-01", Value(mdb::DateTime{-657434.0})},
      {Kind::Long, "-42", Value(-42)},
      {Kind::Integer, "+7", Value(7)},
      {Kind::Double, "0.1", Value(0.1)},
      {Kind::Double, "-1.5e3", Value(-1500.0)},
      {Kind::Currency, "3.5", Value(mdb::Currency{35000})},
      {Kind::Currency, "-0.0005", Value(mdb::Currency{-5})},
      {Kind::Boolean, "YES", Value(true)},
      {Kind::Boolean, "-1", Value(true)},
      {Kind::Boolean, "0", Value(false)},
      {Kind::Numeric, "-12.3400", Value(mdb::Decimal{{0, 0, 0, 123400}, 4, true})},
      {Kind::Numeric, "+79228162514264337593543950335",
       Value(mdb::Decimal{{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, false})},
      {Kind::Numeric, "0.05", Value(mdb::Decimal{{0, 0, 0, 5}, 2, false})},
      {Kind::ReplicationId, "{0a1b2c3d-0000-1111-2222-abcdefabcdef}",
       Value("{0A1B2C3D-0000-1111-2222-ABCDEFABCDEF}")},
      {Kind::Binary, "00ab10", Value(mdb::Bytes{{0x00, 0xAB, 0x10}})},
      {Kind::Text, " 文字 ", Value(" 文字 ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Value> v = Value::parse(c.kind, c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
  }
  // What the engine prints it reads back to the same value (-0.5, the same moment as 0.5,
  // reads back as 0.5).
  for (double days : {-1.25, -2.75, -657434.0, 0.75, 27293.0, 2958465.5}) {
    const Value v{mdb::DateTime{days}};
    // The optional is compared whole, so a failed parse counts as a mismatch and is never
    // dereferenced.
    EXPECT_EQ(Value::parse(Kind::DateTime, v.toText()), v) << v.toText();
  }
  for (const char* text :
       {"-12.3400", "0.05", "0", "-0.5", "340282366920938463463374607431768211455"}) {
    const std::optional<mdb::Decimal> d = mdb::parseDecimal(text);
    ASSERT_TRUE(d.has_value()) << text;
    EXPECT_EQ(Value(*d).toText(), text);
  }
  // The largest number accepted above is 2^128 - 1, which fills all four words. One more must be
  // refused, not wrapped round to zero.
  EXPECT_FALSE(mdb::parseDecimal("340282366920938463463374607431768211456").has_value());
  // Rounded half away from zero, as convert fits a calculated decimal into 28 digits.
  for (const auto& [from, scale, to] : std::vector<std::tuple<const char*, int, const char*>>{
           {"1.2345", 2, "1.23"},
           {"1.235", 2, "1.24"},
           {"-1.235", 2, "-1.24"},
           {"9.995", 2, "10.00"},
           {"-0.004", 2, "-0.00"},
           {"0.5", 0, "1"},
           {"1.5", 3, "1.5"},
           {"12345678901234567890.123456789", 8, "12345678901234567890.12345679"}}) {
    // 9.995 carries into a new digit, -0.004 keeps its sign as -0.00, and 1.5 at scale 3 is not
    // padded with zeros. The last case ends with 20 + 8 = 28 digits.
    EXPECT_EQ(
        Value(mdb::roundedTo(*mdb::parseDecimal(from), static_cast<std::uint8_t>(scale))).toText(),
        to)
        << from;
  }
  EXPECT_EQ(Value(mdb::ExtendedDate{*mdb::parseCivilTime("2021-06-14 22:45:12.3456789")}).toText(),
            "2021-06-14 22:45:12.3456789");
  // Near misses for each kind: days the calendar lacks, a year before 100, hour 24, trailing
  // characters, numbers too large for the kind, and an odd count of hex digits. ExtendedDateTime
  // refuses even a well-formed date and time in this form.
  for (const auto& [kind, text] : std::vector<std::pair<Kind, const char*>>{
           {Kind::DateTime, "2024-02-30"},
           {Kind::DateTime, "2023-02-29 10:00"},
           {Kind::DateTime, "0099-12-31"},
           {Kind::DateTime, "2024-01-05 24:00"},
           {Kind::DateTime, "2024-01-05T10:00"},
           {Kind::DateTime, "2024-01-05 10:00:00x"},
           {Kind::Long, "5.0"},
           {Kind::Long, "+-5"},
           {Kind::Long, ""},
           {Kind::Double, "nan"},
           {Kind::Double, "inf"},
           {Kind::Double, "1e400"},
           {Kind::Double, "0x10"},
           {Kind::Currency, "1e20"},
           {Kind::Boolean, "maybe"},
           {Kind::Numeric, "1."},
           {Kind::Numeric, "1e5"},
           {Kind::ReplicationId, "{0a1b2c3d-0000-1111-2222-abcdefabcdeg}"},
           {Kind::Binary, "abc"},
           {Kind::ExtendedDateTime, "2021-06-14 22:45:12"},
       }) {
    EXPECT_FALSE(Value::parse(kind, text).has_value()) << text;
  }
  // A civil time and its day number, to the 100 ns of an extended date.
  const std::optional<mdb::CivilTime> t = mdb::parseCivilTime("0001-01-01 00:00:00.5");
  ASSERT_TRUE(t.has_value());
  // Ticks are 100 ns units within the day, so half a second is 5,000,000.
  EXPECT_EQ(t->ticks, 5'000'000u);
  // For negative days the time is subtracted, moving the number away from zero, as with -1.25.
  // jetDays accepts the year 1, whereas civilTimeOf refuses such a day number.
  EXPECT_EQ(mdb::jetDays(*t), -693593.0 - 0.5 / 86400.0);
  EXPECT_FALSE(mdb::civilTimeOf(-693593.0).has_value());  // before the year 100
}

// What a new Jet 4 bank makes of each kind of column, and of an extended date.
TEST(Carry, IntoJet4) {
  using mdb::CarriedColumn;
  using mdb::Kind;
  auto column = [](Kind kind, std::uint16_t length = 0, bool autoNumber = false) {
    mdb::Column c;
    c.name = "c";
    c.kind = kind;
    c.length = length;
    c.autoNumber = autoNumber;
    return c;
  };
  // Text is capped at 255. BigInt becomes a Numeric of precision 19, the digits in
  // 9223372036854775807. Auto-numbering survives on Long but is dropped from Integer, though the
  // column itself is kept.
  const struct {
    mdb::Column from;
    CarriedColumn::Fate fate;
    Kind kind;
    int length, precision;
    bool autoNumber;
  } cases[] = {
      {column(Kind::Text, 300), CarriedColumn::Fate::Kept, Kind::Text, 255, 18, false},
      {column(Kind::Text, 40), CarriedColumn::Fate::Kept, Kind::Text, 40, 18, false},
      {column(Kind::Binary, 500), CarriedColumn::Fate::Kept, Kind::Ole, 255, 18, false},
      {column(Kind::BigInt, 8), CarriedColumn::Fate::Kept, Kind::Numeric, 255, 19, false},
      {column(Kind::ExtendedDateTime, 42), CarriedColumn::Fate::Kept, Kind::DateTime, 255, 18,
       false},
      {column(Kind::Long, 4, true), CarriedColumn::Fate::Kept, Kind::Long, 255, 18, true},
      {column(Kind::Integer, 2, true), CarriedColumn::Fate::Kept, Kind::Integer, 255, 18, false},
      {column(Kind::Complex, 4), CarriedColumn::Fate::NotInJet4, Kind::Complex, 255, 18, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mdb::kindName(c.from.kind)));
    const CarriedColumn carried = mdb::carryColumn(c.from);
    EXPECT_EQ(carried.fate, c.fate);
    // For a column that is not carried only the fate counts, so the remaining values in its row
    // are never compared.
    if (c.fate != CarriedColumn::Fate::Kept) continue;
    EXPECT_EQ(carried.column.kind, c.kind);
    EXPECT_EQ(carried.column.length, c.length);
    EXPECT_EQ(carried.column.precision, c.precision);
    EXPECT_EQ(carried.column.autoNumber, c.autoNumber);
  }
  mdb::Column unknown = column(Kind::Binary, 16);
  // A Binary column is carried as Ole above; marked as not updatable, it is reported as an unknown
  // kind.
  unknown.updatable = false;
  EXPECT_EQ(mdb::carryColumn(unknown).fate, CarriedColumn::Fate::UnknownKind);

  EXPECT_EQ(mdb::carryValue(Kind::ExtendedDateTime, mdb::Value("1899-12-29 06:00:00")),
            mdb::Value(mdb::DateTime{-1.25}));
  EXPECT_EQ(
      mdb::carryValue(Kind::ExtendedDateTime,
                      mdb::Value(mdb::ExtendedDate{*mdb::parseCivilTime("1899-12-29 06:00")})),
      mdb::Value(mdb::DateTime{-1.25}));
  // One tick before the year 100, the earliest a Jet date can hold. Well-formed but out of range
  // gives nullopt, while the text without a time below is malformed and throws.
  EXPECT_EQ(mdb::carryValue(Kind::ExtendedDateTime, mdb::Value("0099-12-31 23:59:59.9999999")),
            std::nullopt);
  EXPECT_THROW(mdb::carryValue(Kind::ExtendedDateTime, mdb::Value("2021-06-14")), mdb::Error);
  // A kind that needs no conversion passes its value through unchanged.
  EXPECT_EQ(mdb::carryValue(Kind::Long, mdb::Value(7)), mdb::Value(7));
}

}  // namespace
