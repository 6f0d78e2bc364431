// The CSV writer and the text of each kind of value in an export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "mdb/value.h"
#include "tools/examdb/io/csv/csv.h"

namespace {

using mdb::Kind;
using mdb::Value;

// A unique_ptr calls its deleter only on a non-null pointer, so a tmpfile() or fopen() that failed
// never reaches fclose. The tests hand the writer f.get(), so File keeps ownership, and it is
// declared before the writer so that the stream outlives it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns the whole stream from its start, wherever the position was left. The rewind is needed:
// the writer leaves the position at the end, and C requires a repositioning between writing and
// reading one update stream.
std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  // With an item size of 1, fread returns a byte count, so a short last block is appended at its
  // true length, and 0 ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndKeepsNullApartFromEmpty) {
  File f(std::tmpfile());
  ASSERT_TRUE(f);
  examdb::CsvWriter csv(f.get());
  csv.text("plain");
  csv.text("a,b");
  csv.text("say \"hi\"");
  csv.text("two\nlines");
  csv.text("cr\r");
  // An empty text comes out as a pair of quotes while the null after it comes out as nothing, so
  // the expected row ends in "", followed by a bare line end.
  csv.text("");
  csv.null();
  csv.endRow();
  // beginField() accounts for the separator and the bytes of the value then go straight into the
  // buffer; as the first field of its row, 12 gets no comma before it.
  csv.beginField();
  csv.fieldBuffer() += "12";
  csv.raw("3.5000");
  csv.text("中文");
  csv.endRow();
  csv.finish();
  EXPECT_EQ(readAll(f.get()),
            "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\",\"\",\n"
            "12,3.5000,中文\n");
}

TEST(CsvWriter, LargeOutputArrivesWhole) {
  File f(std::tmpfile());
  ASSERT_TRUE(f);
  examdb::CsvWriter csv(f.get());
  std::string expected;
  // The rows come to 228,890 bytes: 88,890 digits and 7 more bytes in each of 20,000 rows.
  for (int row = 0; row < 20000; ++row) {
    csv.raw(std::to_string(row));
    csv.text("x,y");
    csv.endRow();
    expected += std::to_string(row) + ",\"x,y\"\n";
  }
  csv.finish();
  EXPECT_EQ(readAll(f.get()), expected);
}

// Text written in place comes out as text() writes it, quoting included, also across the
// writes of a long output and beside fields appended through fieldBuffer().
TEST(CsvWriter, TextWrittenInPlaceMatchesText) {
  // The last case has its comma after 300 plain characters, so the need for quotes shows only at
  // the final byte, when the rest is already in place.
  const std::string cases[] = {"plain",      "a,b",  "say \"hi\"",
                               "two\nlines", "cr\r", "",
                               "中文",       "\"",   std::string(300, 'x') + ","};
  File inPlace(std::tmpfile()), copied(std::tmpfile());
  ASSERT_TRUE(inPlace && copied);
  examdb::CsvWriter a(inPlace.get()), b(copied.get());
  for (int row = 0; row < 8000; ++row) {
    a.beginField();
    a.fieldBuffer() += std::to_string(row);
    b.raw(std::to_string(row));
    for (const std::string& text : cases) {
      // Asks for four bytes more than the text fills. endText() gets the true length, so the spare
      // room must not show in the output.
      char* room = a.beginText(text.size() + 4);
      std::copy(text.begin(), text.end(), room);
      a.endText(text.size());
      b.text(text);
    }
    a.null();
    b.null();
    a.endRow();
    b.endRow();
  }
  a.finish();
  b.finish();
  const std::string expected = readAll(copied.get());
  // A row is 364 bytes plus the digits of its number, so 8000 rows make 2,942,890 bytes, above the
  // 2,097,152 asked for here.
  EXPECT_GT(expected.size(), std::size_t{2} << 20);  // two writes at least
  EXPECT_EQ(readAll(inPlace.get()), expected);
  // Equal outputs could still be equally wrong, so the start of row 0 is also held against a
  // literal.
  const std::string firstFields =
      "0,plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\",\"\",中文,\"\"\"\",";
  EXPECT_EQ(expected.substr(0, firstFields.size()), firstFields);
}

// /dev/full opens normally but fails each write for lack of space. Buffering can hide that until
// the flush, so the error is expected from finish(), and a throw from an earlier call would fail
// the test.
TEST(CsvWriter, AFullDiskIsAnErrorNotSilentLoss) {
  File f(std::fopen("/dev/full", "w"));
  if (!f) GTEST_SKIP() << "/dev/full is not available";
  examdb::CsvWriter csv(f.get());
  csv.text("x");
  csv.endRow();
  EXPECT_THROW(csv.finish(), std::runtime_error);
}

// The kind stands apart from the value because it decides the text: the same widened double reads
// 444.555 as a Single and 444.55499267578125 as a Double.
struct TextCase {
  Kind kind;
  Value value;
  const char* text;
};

class ValueText : public testing::TestWithParam<TextCase> {};

TEST_P(ValueText, IsThePlainFormAUserExpects) {
  // Starting from a non-empty string shows that appendText adds to what is there and does not
  // replace it.
  std::string out = "<";
  GetParam().value.appendText(out, GetParam().kind);
  EXPECT_EQ(out, std::string("<") + GetParam().text);
}

// A Single arrives widened to double; 444.555f as double is 444.55499267578125.
const double kWidenedSingle = static_cast<double>(444.555f);

INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueText,
    testing::Values(
        TextCase{Kind::Boolean, Value(true), "1"}, TextCase{Kind::Boolean, Value(false), "0"},
        TextCase{Kind::Long, Value(-2147483647 - 1), "-2147483648"},
        TextCase{Kind::Byte, Value(255), "255"},
        TextCase{Kind::Single, Value(kWidenedSingle), "444.555"},
        TextCase{Kind::Double, Value(kWidenedSingle), "444.55499267578125"},
        TextCase{Kind::Double, Value(0.1), "0.1"}, TextCase{Kind::Double, Value(-0.0), "-0"},
        TextCase{Kind::Single, Value(1e300), "1e+300"},
        TextCase{Kind::Currency, Value(mdb::Currency{35000}), "3.5000"},
        TextCase{Kind::Currency, Value(mdb::Currency{-5000}), "-0.5000"},
        TextCase{Kind::Currency, Value(mdb::Currency{std::numeric_limits<std::int64_t>::min()}),
                 "-922337203685477.5808"},
        TextCase{Kind::DateTime, Value(mdb::DateTime{0}), "1899-12-30 00:00:00"},
        TextCase{Kind::DateTime, Value(mdb::DateTime{27293.75}), "1974-09-21 18:00:00"},
        // Before 1899-12-30 the fraction still counts forward from midnight.
        TextCase{Kind::DateTime, Value(mdb::DateTime{-1.25}), "1899-12-29 06:00:00"},
        // Half a second short of midnight rounds into the next day.
        TextCase{Kind::DateTime, Value(mdb::DateTime{1.0 - 0.4 / 86400}), "1899-12-31 00:00:00"},
        TextCase{Kind::DateTime, Value(mdb::DateTime{-657434}), "0100-01-01 00:00:00"},
        // Out of Access's range (a damaged file): the day number, never a made-up date.
        TextCase{Kind::DateTime, Value(mdb::DateTime{1e300}), "1e+300"},
        TextCase{Kind::DateTime, Value(mdb::DateTime{std::numeric_limits<double>::quiet_NaN()}),
                 "nan"},
        TextCase{Kind::Binary, Value(mdb::Bytes{{0x00, 0xab, 0xff}}), "00abff"},
        TextCase{Kind::Ole, Value(mdb::Bytes{}), ""},
        TextCase{Kind::Numeric, Value("-12.3400"), "-12.3400"}, TextCase{Kind::Text, Value(), ""}));

}  // namespace
