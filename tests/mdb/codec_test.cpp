// Text conversions and plain text forms of values.
#include <gtest/gtest.h>

#include <cmath>

#include "mdb/codec.h"
#include "mdb/error.h"
#include "mdb/value.h"

namespace {

std::string jet4(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> v(bytes);
  std::string out;
  mdb::appendJet4Text(v, out);
  return out;
}

TEST(Text, Jet4PlainAndCompressedForms) {
  EXPECT_EQ(jet4({'a', 0, 'b', 0}), "ab");
  EXPECT_EQ(jet4({0x2D, 0x4E, 0x87, 0x65}), "中文");
  EXPECT_EQ(jet4({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(jet4({0x3D, 0xD8}), "\xEF\xBF\xBD");                  // lone surrogate
  // Compressed: 1-byte characters, 00 switches to 2-byte characters and back.
  EXPECT_EQ(jet4({0xFF, 0xFE, 'h', 'i'}), "hi");
  EXPECT_EQ(jet4({0xFF, 0xFE, 'a', 0x00, 0x2D, 0x4E, 0x00, 'b'}), "a中b");
  EXPECT_EQ(jet4({0xFF, 0xFE, 'a', 0x00, 0x2D}), "a");  // cut-off character dropped
  EXPECT_EQ(jet4({0xFF, 0xFE, 0xE9}), "é");
}

TEST(Text, Jet4EncodingRoundTrips) {
  for (std::string s : {"", "plain", "é and ü", "中文题目", "\xF0\x9F\x98\x80"}) {
    for (bool compress : {false, true}) {
      std::string enc;
      mdb::encodeJet4Text(s, compress, enc);
      std::string back;
      mdb::appendJet4Text(std::span(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size()),
                          back);
      EXPECT_EQ(back, s);
    }
  }
  EXPECT_EQ(mdb::utf16Length("a中\xF0\x9F\x98\x80"), 4u);
}

TEST(Text, CodePagesDecodeAndEncode) {
  mdb::Codepage gbk(936);
  EXPECT_EQ(gbk.number(), 936u);
  std::vector<std::uint8_t> chinese = {0xD6, 0xD0, 0xCE, 0xC4, 'A'};
  std::string text;
  gbk.decode(chinese, text);
  EXPECT_EQ(text, "中文A");
  std::string back;
  gbk.encode(text, back);
  EXPECT_EQ(back, std::string(chinese.begin(), chinese.end()));

  mdb::Codepage western(1252);
  std::vector<std::uint8_t> bytes = {'a', 0x80, 0xE9, 0x81};
  text.clear();
  western.decode(bytes, text);
  EXPECT_EQ(text, "a€é\xC2\x81");
  back.clear();
  western.encode(text, back);
  EXPECT_EQ(back, std::string(bytes.begin(), bytes.end()));
  back.clear();
  EXPECT_THROW(western.encode("中", back), mdb::Error);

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
  expect(Value(mdb::singleToDouble(43.32f)), "43.32");
  expect(Value(mdb::singleToDouble(-8.5409818e+09f)), "-8540981760");
  expect(Value(mdb::singleToDouble(0.000345134f)), "0.000345134");
  expect(Value(mdb::Currency{35000}), "3.5000");
  expect(Value(mdb::Currency{-5}), "-0.0005");
  expect(Value(mdb::DateTime{27293.0}), "1974-09-21 00:00:00");
  expect(Value(mdb::DateTime{0.5}), "1899-12-30 12:00:00");
  expect(Value(mdb::DateTime{-1.25}), "1899-12-29 06:00:00");
  expect(Value(mdb::DateTime{1.0 - 1e-9}), "1899-12-31 00:00:00");
  expect(Value(mdb::Bytes{{0x00, 0xAB, 0x10}}), "00ab10");
  expect(Value("文字"), "文字");
  EXPECT_EQ(mdb::kindName(mdb::Kind::Long), "Long Integer");
  EXPECT_EQ(mdb::kindName(mdb::Kind::Memo), "Memo");
}

}  // namespace
