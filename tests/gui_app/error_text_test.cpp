// The texts of the two error boxes and the application title.

#include <gtest/gtest.h>

#include <QString>

#include "kit/errorbox.h"

namespace {

struct TitleCase {
  const char* path;
  const char* title;
};

TEST(ApplicationTitle, MadeFromTheProgramFileName) {
  const TitleCase cases[] = {
      {"/opt/exam/EXAM.V2.EXE", "Exam"},  // folder dropped, cut at the first dot
      {"EXAM.V2.EXE", "Exam"},
      {"/usr/local/bin/exam", "exam"},  // the first character is left as it is
      {"/x/Project1", "Project1"},
      {"/x/mIXED", "mixed"},
      {"/x/ÉCOLE.bin", "École"},  // lower case beyond ASCII
      {"/x/学生端Ab.exe", "学生端ab"},
      {"/x/.hidden", ""},         // nothing before the first dot
      {"/x/dir.d/PROG", "Prog"},  // dots in folders do not count
      {"", ""},
  };
  for (const TitleCase& c : cases)
    EXPECT_EQ(kit::applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
        << c.path;
}

struct StopCase {
  const char* message;
  const char* errorBox;
  const char* fatalTail;  // the line after the fatal box's first line
};

TEST(FullStopRule, ErrorBoxAndFatalBoxDifferOnlyForMarksBelowTheFullStop) {
  const StopCase cases[] = {
      {"", "", ""},
      {"Field 'b' not found", "Field 'b' not found.", "Field 'b' not found."},
      {"Already ends.", "Already ends.", "Already ends."},
      {"Stop!", "Stop!", "Stop!."},
      {"ends in a space ", "ends in a space ", "ends in a space ."},
      {"(bracket)", "(bracket)", "(bracket)."},
      {"a, b,", "a, b,", "a, b,."},
      {"dash -", "dash -", "dash -."},
      {"slash /", "slash /.", "slash /."},  // "/" sorts above "."
      {"number 7", "number 7.", "number 7."},
      {"中文", "中文.", "中文."},  // a double-byte character always gets one
  };
  for (const StopCase& c : cases) {
    const QString msg = QString::fromUtf8(c.message);
    EXPECT_EQ(kit::errorBoxText(msg), QString::fromUtf8(c.errorBox)) << c.message;
    const QString fatal = kit::fatalErrorText("Exception", "exam", 0, msg);
    EXPECT_EQ(fatal.section(QLatin1Char('\n'), 1), QString::fromUtf8(c.fatalTail)) << c.message;
  }
}

TEST(FatalErrorText, FormatsKindModuleAndOffsetAndIsCut) {
  EXPECT_EQ(kit::fatalErrorText("EOleException", "exam", 0x4a2c, "Error creating object"),
            "Exception EOleException in module exam at 00004A2C.\nError creating object.");
  const QString longText = kit::fatalErrorText("E", "m", 0, QString(2000, QLatin1Char('x')));
  EXPECT_EQ(longText.size(), 1023);
  EXPECT_TRUE(longText.startsWith("Exception E in module m at 00000000.\nxxx"));
}

}  // namespace
