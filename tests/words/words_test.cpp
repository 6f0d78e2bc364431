// exam --help in the user's language: Simplified Chinese under zh_CN.UTF-8, English under
// any other locale, a locale not made on the machine included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/examdb/process.h"

namespace {

using examdb_test::run;

TEST(Words, ExamHelpFollowsTheLocale) {
  struct Case {
    const char* lang;
    const char* start;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "用法：exam [--help | --version]\n\n网上考试的选择题部分（学生端）。"},
      {"C.UTF-8", "Usage: exam [--help | --version]\n\nThe multiple-choice section"},
      {"fr_FR.UTF-8", "Usage: exam [--help | --version]\n\nThe multiple-choice section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    const auto r =
        run({"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANGUAGE", "-u", "DISPLAY",
             std::string("LANG=") + c.lang, std::string("EXAM_LOCALEDIR=") + EXAM_LOCALE_DIR,
             EXAM_PROGRAM_PATH, "--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
  }
}

}  // namespace
