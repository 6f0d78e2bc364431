// The kit's own words follow the user's locale: Simplified Chinese under zh_CN.UTF-8,
// English under any other. The texts the class library gives (a closed dataset's, "%s: %s")
// stay as they stand in both.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>

#include "kit/ado.h"
#include "kit/errorbox.h"
#include "kit/errors.h"
#include "mdb/words.h"

namespace {

// The program's start-up under `locale`, undone at the end: the C locale again.
class UnderLocale {
 public:
  explicit UnderLocale(const char* locale) {
    ::setenv("LC_ALL", locale, 1);
    ::unsetenv("LANGUAGE");
    mdb::startWords(EXAM_LOCALE_DIR);
  }
  ~UnderLocale() {
    ::unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
  }
  UnderLocale(const UnderLocale&) = delete;
  UnderLocale& operator=(const UnderLocale&) = delete;
};

QString failure(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return kit::errorBoxText(kit::exceptionMessage(std::current_exception()));
  }
  return QStringLiteral("(no failure)");
}

TEST(Words, TheErrorBoxSpeaksTheUsersLanguageAndTheLibrarysTextsStay) {
  struct Case {
    const char* locale;
    const char* provider;      // the error box's text for a provider that is not there
    const char* noConnection;  // a query opened without a connection
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "找不到提供程序。该程序可能未正确安装.",
       "ADOQuery1: 缺少 Connection 或 ConnectionString."},
      {"C.UTF-8", "Provider cannot be found. It may not be properly installed.",
       "ADOQuery1: Missing Connection or ConnectionString."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const UnderLocale locale(c.locale);
    ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), c.locale)
        << "the locale is not made on this machine (scripts/install-deps makes it)";
    kit::TADOConnection conn;
    conn.setConnectionString("Provider=SQLOLEDB;Data Source=x");
    EXPECT_EQ(failure([&] { conn.open(); }).toStdString(), c.provider);

    kit::TADOQuery q;
    q.setName("ADOQuery1");
    EXPECT_EQ(failure([&] { q.open(); }).toStdString(), c.noConnection);
    EXPECT_EQ(failure([&] { q.first(); }).toStdString(),
              "ADOQuery1: Cannot perform this operation on a closed dataset.");
  }
}

}  // namespace
