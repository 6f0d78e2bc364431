// The workbook reader on files written by LibreOffice and openpyxl, and the number formats
// of .xlsx cells. What LibreOffice shows in each cell (its own CSV export of the workbook)
// is the measure of the text a sheet shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/examdb/fixtures.h"
#include "tools/examdb/io/sheet/number_format.h"
#include "tools/examdb/io/sheet/workbook.h"
#include "tools/examdb/io/xlsx/xlsx_writer.h"

namespace examdb_test {
namespace {

using examdb::sheet::Cell;
using examdb::sheet::NumberFormat;
using examdb::sheet::Workbook;

struct Read {
  std::vector<examdb::sheet::Row> rows;
  std::string sheet;
};

Read readAll(const std::string& file, const std::string& sheet = "") {
  auto book = Workbook::open(sheetFixture(file), file);
  book->selectSheet(sheet);
  Read r;
  for (examdb::sheet::Row row; book->next(row);) r.rows.push_back(row);
  r.sheet = book->sheetName();
  return r;
}

class BothFormats : public testing::TestWithParam<const char*> {};

// Every cell's shown text is LibreOffice's: rich text runs joined, paragraphs as lines,
// "007" under its format, a 15-digit id in full, 1 not 1.0, percentages, dates in ISO and
// Chinese forms, booleans, formulas' cached values, repeated cells and rows, a hidden row.
TEST_P(BothFormats, ShowsWhatLibreOfficeShows) {
  const Read read = readAll(std::string("features.") + GetParam());
  EXPECT_EQ(read.sheet, "题库");
  std::vector<Row> shown = parseCsv(readBytes(sheetFixture("features-shown.csv")));
  std::vector<Row> expected;
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    bool any = false;
    for (const Field& f : shown[i]) any = any || !f.text.empty();
    if (!any) continue;  // LibreOffice writes empty rows; the reader leaves them out
    expected.push_back(shown[i]);
    numbers.push_back(static_cast<std::uint32_t>(i + 1));
  }
  ASSERT_EQ(read.rows.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(read.rows[r].number, numbers[r]);
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      const std::string got = c < read.rows[r].cells.size() ? read.rows[r].cells[c].shown : "";
      EXPECT_EQ(got, expected[r][c].text) << "row " << numbers[r] << " column " << c;
    }
  }
}

// The values number, date and yes/no columns take.
TEST_P(BothFormats, GivesTheCellsValues) {
  const Read read = readAll(std::string("features.") + GetParam());
  ASSERT_GE(read.rows.size(), 4u);
  const auto& r3 = read.rows[2].cells;
  const auto& r4 = read.rows[3].cells;
  const auto& r5 = read.rows[4].cells;
  EXPECT_EQ(r3[2].type, Cell::Type::Number);
  EXPECT_EQ(r3[2].value, "7");
  EXPECT_EQ(r3[3].value, "123456789012345");
  EXPECT_EQ(r4[1].value, "1234.5");
  EXPECT_EQ(r4[2].value, "0.125");
  EXPECT_EQ(r4[3].type, Cell::Type::Date);
  EXPECT_EQ(r4[3].value, "2024-01-05");
  EXPECT_EQ(r4[4].value, "2024-09-10");
  EXPECT_EQ(r4[5].value, "2024-06-30 08:30:00");
  EXPECT_EQ(r5[1].type, Cell::Type::Boolean);
  EXPECT_EQ(r5[1].value, "true");
  EXPECT_EQ(r5[2].value, "6");  // a formula's cached value
  EXPECT_EQ(r5[3].value, "北京市");
  EXPECT_TRUE(r5[4].empty());
  // The values themselves, typed as import takes them: Jet's day numbers for dates.
  EXPECT_EQ(r3[2].typed, mdb::Value(7.0));
  EXPECT_EQ(r4[2].typed, mdb::Value(0.125));
  EXPECT_EQ(r4[3].typed, mdb::Value(mdb::DateTime{45296.0}));
  EXPECT_EQ(r4[5].typed, mdb::Value(mdb::DateTime{45473.0 + 8.5 / 24}));
  EXPECT_EQ(r5[1].typed, mdb::Value(true));
  EXPECT_TRUE(r5[3].typed.isNull());  // text: its value is the text
}

// A sheet other than the first, by name; a name there is not, with the names there are.
TEST_P(BothFormats, ReadsTheSheetNamed) {
  const Read read = readAll(std::string("features.") + GetParam(), "第二页");
  EXPECT_EQ(read.sheet, "第二页");
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[1].cells[0].shown, "第二页的题目");
  try {
    readAll(std::string("features.") + GetParam(), "第三页");
    ADD_FAILURE() << "no error";
  } catch (const examdb::sheet::SheetError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("'features.") + GetParam() +
                  "' has no sheet '第三页'; its sheets are '题库', '第二页'.");
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, BothFormats, testing::Values("xlsx", "ods"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// openpyxl writes no cached values of formulas, and dates as numbers under date formats.
TEST(Openpyxl, CellsAsWritten) {
  const Read read = readAll("openpyxl.xlsx");
  ASSERT_EQ(read.rows.size(), 5u);
  const auto& numbers = read.rows[2].cells;
  EXPECT_EQ(numbers[1].shown, "007");
  EXPECT_EQ(numbers[1].value, "7");
  EXPECT_EQ(numbers[2].shown, "123456789012345");
  EXPECT_EQ(numbers[3].shown, "1");
  EXPECT_EQ(numbers[4].shown, "0.3");  // General: 15 significant digits
  const auto& dates = read.rows[3].cells;
  EXPECT_EQ(dates[1].shown, "2024-01-05");
  EXPECT_EQ(dates[1].value, "2024-01-05");
  EXPECT_EQ(dates[2].value, "2024-06-30 08:30:00");
  EXPECT_EQ(dates[3].value, "true");
  EXPECT_EQ(dates[4].value, "false");
  const auto& hidden = read.rows[4];
  EXPECT_EQ(hidden.number, 5u);
  EXPECT_EQ(hidden.cells[0].shown, "隐藏的行\n第二行");
  EXPECT_TRUE(hidden.cells[1].empty());  // "=1+1" with no value kept
  EXPECT_EQ(hidden.cells[4].shown, "1,234.50");
  EXPECT_EQ(readAll("openpyxl.xlsx", "第二页").rows.size(), 2u);
}

struct FormatCase {
  std::string code;
  double value;
  std::string shown;
};

// The workbook export's dates, read back by the reader: from 1900-03-01 on as dates; before
// it as the text of the day the engine reads in the day number, so 1899-12-29 06:00 (Jet's
// -1.25, its fraction counted forward from the day) stays itself, not 1899-12-28 18:00.
TEST(XlsxWriter, DatesReadBackAsTheEngineReadsThem) {
  Scratch dir;
  const std::string path = dir / "dates.xlsx";
  {
    examdb::sheet::XlsxWriter w(path, path, "T");
    w.header({"d"});
    for (double days : {-1.25, -2.0, 0.75, 2.0, 45296.5}) {
      w.date(0, days);
      w.endRow();
    }
    w.close();
  }
  const auto book = examdb::sheet::Workbook::open(path, path);
  book->selectSheet("");
  examdb::sheet::Row row;
  std::vector<std::string> values;
  while (book->next(row))
    if (row.number > 1) values.push_back(row.cells.at(0).value);
  EXPECT_EQ(values,
            (std::vector<std::string>{"1899-12-29 06:00:00", "1899-12-28", "1899-12-30 18:00:00",
                                      "1900-01-01", "2024-01-05 12:00:00"}));
}

TEST(NumberFormat, ShowsAsExcelDoes) {
  const FormatCase cases[] = {
      {"General", 1.0, "1"},
      {"General", -0.5, "-0.5"},
      {"General", 123456789012345, "123456789012345"},
      {"General", 1e20, "1E+20"},
      {"General", 0.1 + 0.2, "0.3"},
      {"0", 2.5, "3"},
      {"000", 7, "007"},
      {"000", 1234, "1234"},
      {"0.00", -1.005, "-1.01"},  // the double a little below, at Excel's 15 digits
      {"0.000", 0.0005, "0.001"},
      {"0.00", 999.996, "1000.00"},
      {"#,##0", 0.4, "0"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", -999, "-999"},
      {"0.0%", 0.125, "12.5%"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"#,##0;(#,##0)", -1234, "(1,234)"},
      {"0;-0;\"zero\"", 0, "zero"},
      {"\"第\"0\"题\"", 12, "第12题"},
      {"[$¥-804]#,##0.00", 5, "¥5.00"},
      {"0.##", 3.1, "3.1"},
      {"yyyy-mm-dd", 45296, "2024-01-05"},
      {"yyyy\"年\"m\"月\"d\"日\"", 45296, "2024年1月5日"},
      {"yyyy/m/d h:mm", 45296.75, "2024/1/5 18:00"},
      {"hh:mm:ss AM/PM", 0.75, "06:00:00 PM"},
      {"[h]:mm", 1.5, "36:00"},
      {"mmm d, yyyy", 45296, "Jan 5, 2024"},
      {"dddd", 45296, "Friday"},
      {"yyyy-mm-dd", 60, "1900-02-29"},  // Excel's day that was none
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {std::string(NumberFormat::builtin(14)), 45296, "2024/1/5"},
      {std::string(NumberFormat::builtin(31)), 45296, "2024年1月5日"},
      {std::string(NumberFormat::builtin(49)), 7, "7"},
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(NumberFormat(c.code).format(c.value), c.shown) << c.code << " " << c.value;
  EXPECT_TRUE(NumberFormat("yyyy-mm-dd").isDate());
  EXPECT_TRUE(NumberFormat("[h]:mm").isDate());
  EXPECT_FALSE(NumberFormat("0.00E+00").isDate());
  EXPECT_FALSE(NumberFormat("General").isDate());
  EXPECT_FALSE(NumberFormat("\"day\"0").isDate());
}

TEST(NumberFormat, DateValues) {
  EXPECT_EQ(examdb::sheet::dateValueText(45296), "2024-01-05");
  EXPECT_EQ(examdb::sheet::dateValueText(45296.5), "2024-01-05 12:00:00");
  EXPECT_EQ(examdb::sheet::dateValueText(1), "1900-01-01");
  // Access counts from 1899-12-30 with no day left out.
  EXPECT_EQ(examdb::sheet::dateValueText(1, false), "1899-12-31");
  EXPECT_EQ(examdb::sheet::dateValueText(-1, false), "1899-12-29");
  // Excel's days that were none have no civil date.
  EXPECT_FALSE(examdb::sheet::dateValueOf(60).has_value());
  EXPECT_FALSE(examdb::sheet::dateValueOf(0).has_value());
  const auto noon = examdb::sheet::dateValueOf(45296.5);
  ASSERT_TRUE(noon.has_value());
  EXPECT_EQ(mdb::jetDays(*noon), 45296.5);
  EXPECT_EQ(mdb::jetDays(*examdb::sheet::dateValueOf(1)), 2.0);  // 1900-01-01
}

}  // namespace
}  // namespace examdb_test
