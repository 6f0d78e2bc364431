// examdb speaks the user's language: the engine's errors, import's and a Jet program's
// refusal in Simplified Chinese under zh_CN.UTF-8, in English under C.UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/lock_holder.h"
#include "tests/examdb/process.h"

namespace {

using examdb_test::LockHolder;
using examdb_test::run;
using examdb_test::Scratch;

// Runs examdb through env so that LANG alone picks the language. LC_ALL, LC_MESSAGES and LANGUAGE
// take precedence over LANG and are removed first, otherwise the settings of whoever runs the
// tests would decide the messages.
examdb_test::RunResult examdbUnder(const std::string& lang, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"env",
                                "-u",
                                "LC_ALL",
                                "-u",
                                "LC_MESSAGES",
                                "-u",
                                "LANGUAGE",
                                "LANG=" + lang,
                                std::string("EXAM_LOCALEDIR=") + EXAM_LOCALE_DIR,
                                examdb_test::examdbProgram()};
  // The arguments must follow the program's path: env takes the first word that is neither an
  // option nor an assignment as the command, and the rest as that command's arguments.
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// An entry of Jet's lock file: 32 bytes of machine name, 32 of user name.
std::string jetEntry(std::string machine, std::string user) {
  // resize pads a short name with NULs and cuts a long one, so an entry is 64 bytes whatever the
  // names; TEACHER-PC gets 22 NULs after its 10 characters.
  machine.resize(32, '\0');
  user.resize(32, '\0');
  return machine + user;
}

// Each situation runs once per language against the same bank. Every run is expected to fail
// without changing it, so the cases do not depend on their order.
TEST(ExamdbWords, ErrorsFollowTheLocale) {
  const Scratch dir;
  const std::string bank = dir / "chose.mdb";
  const std::string list = dir.write("questions.csv", "question,a,b,c,d,answer\nQ1,w,x,y,z,A\n");
  ASSERT_EQ(examdbUnder("C.UTF-8", {"import", bank, "123", list}).exitCode, 0);
  const std::string chineseHeader = dir.write("chinese.csv", "题目,A,B,C,D,答案\nQ2,w,x,y,z,B\n");
  // The directory nowhere is not created, so neither is the file.
  const std::string missing = dir / "nowhere/chose.mdb";

  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool heldByJet;
    const char* lang;
    std::string err;  // examdb's standard error, whole
    // Most cases are failures of the work itself and keep 1; the wrong call with --bom gives 2
    // explicitly.
    int exitCode = 1;
  };
  const std::vector<std::string> missingArgs{"tables", missing};
  const std::vector<std::string> importArgs{"import", bank, "123", chineseHeader};
  // The condition matches the row imported above and the new answer differs from the stored A, so
  // the refusal comes from the lock and not from having nothing to change.
  const std::vector<std::string> updateArgs{"update",      bank,    "123",     "--where",
                                            "question=Q1", "--set", "answer=B"};
  const std::vector<std::string> bomArgs{"export", bank, "123", "--format", "xlsx", "--bom"};
  // A server setting libpq cannot read: refused by the provider before any connection.
  const std::vector<std::string> unreadableServerArgs{"tables", "postgresql://%zz"};
  const Case cases[] = {
      {"a missing file", missingArgs, false, "zh_CN.UTF-8",
       "examdb: 找不到文件 '" + missing + "'\n"},
      {"a missing file", missingArgs, false, "C.UTF-8",
       "examdb: Could not find file '" + missing + "'.\n"},
      {"an import with a wrong column", importArgs, false, "zh_CN.UTF-8",
       "examdb: 行 1：表 '123' 中没有列 '题目'；它的列有 ID, question, a, b, c, d, answer。"
       "第一行必须是表中的列名\n"},
      {"an import with a wrong column", importArgs, false, "C.UTF-8",
       "examdb: line 1: table '123' has no column '题目'; its columns are ID, question, a, b, c, "
       "d, answer. The first row must name columns of the table.\n"},
      {"a write while Access has the bank open", updateArgs, true, "zh_CN.UTF-8",
       "examdb: 'chose.mdb' 已在 TEACHER-PC（用户 Admin） 上的另一个程序中打开；"
       "在它关闭之前无法保存更改\n"},
      {"a write while Access has the bank open", updateArgs, true, "C.UTF-8",
       "examdb: 'chose.mdb' is open in another program on TEACHER-PC (user Admin); changes "
       "cannot be saved until it is closed.\n"},
      {"a workbook asked for with --bom", bomArgs, false, "zh_CN.UTF-8",
       "examdb: --bom 用于 CSV；工作簿不需要它\n"
       "用法：examdb export FILE TABLE [--bom] [--format csv|xlsx] [--output OUT]\n"
       "（examdb export --help 有说明）\n",
       2},
      {"a workbook asked for with --bom", bomArgs, false, "C.UTF-8",
       "examdb: --bom is for CSV; a workbook needs none\n"
       "usage: examdb export FILE TABLE [--bom] [--format csv|xlsx] [--output OUT]\n"
       "(examdb export --help explains it)\n",
       2},
      {"a server setting that cannot be read", unreadableServerArgs, false, "zh_CN.UTF-8",
       "examdb: 数据库设置无法使用：它既不是 libpq 连接字符串（\"service=exam\"），也不是 URI"
       "（\"postgresql://server/exam\"）。请检查它的写法；这里不显示它，因为其中可能含有密码\n"},
      {"a server setting that cannot be read", unreadableServerArgs, false, "C.UTF-8",
       "examdb: The database setting cannot be used: it is neither a libpq connection string "
       "(\"service=exam\") nor a URI (\"postgresql://server/exam\"). Check how it is written; it "
       "is not shown here, as it may hold a password.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " under " + c.lang);
    // Scoped to one pass of the loop: its destructor ends the holder process, so the next case
    // starts without the lock.
    std::optional<LockHolder> jet;
    // The lock file lies beside the bank under the same base name. The constructor returns only
    // once the lock is held, so examdb cannot start too early. The locked byte lies far past the
    // 64 bytes written, which file locks allow.
    if (c.heldByJet) {
      // Jet holds a byte of the lock file for each user who has the bank open.
      jet.emplace(dir.write("chose.ldb", jetEntry("TEACHER-PC", "Admin")), LockHolder::Kind::Posix,
                  0x10000001, 1);
    }
    const auto r = examdbUnder(c.lang, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    // Compares the whole of standard error, so an extra warning or a half-translated message fails
    // too.
    EXPECT_EQ(r.err, c.err);
  }
}

// A table's schema under zh_CN.UTF-8: Chinese headings and flags, the columns still lined up
// (a Chinese character takes two columns of a terminal).
TEST(ExamdbWords, SchemaInChineseLinesUp) {
  // The list names only question and answer, yet the new table also has ID and a to d, which the
  // expected schema shows.
  const Scratch dir;
  const std::string bank = dir / "chose.mdb";
  const std::string list = dir.write("questions.csv", "question,answer\nQ1,A\n");
  ASSERT_EQ(examdbUnder("C.UTF-8", {"import", bank, "123", list}).exitCode, 0);
  const auto r = examdbUnder("zh_CN.UTF-8", {"schema", bank, "123"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Widths are counted in terminal columns, not bytes or characters. The name column is 10 wide,
  // the 8 of "question" plus a gap of 2, so 名称, which takes 4, is followed by 6 spaces. Rows
  // without flags end right after the length, with no trailing blanks.
  EXPECT_EQ(r.out,
            "123（1 行）\n"
            "列：\n"
            "  名称      类型          长度  属性\n"
            "  ID        Long Integer  4     定长, 自动编号\n"
            "  question  Text          255\n"
            "  a         Text          255\n"
            "  b         Text          255\n"
            "  c         Text          255\n"
            "  d         Text          255\n"
            "  answer    Text          255\n"
            "索引：\n"
            "  名称        列  属性\n"
            "  PrimaryKey  ID  主键, 唯一\n");
}

// The columns a line takes on a terminal: a Chinese character (U+3000 and up) two.
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (const char ch : line) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // range test below.
    const auto b = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) add nothing, so a character counts once, at its lead byte.
    // Lead byte 0xE3 begins at U+3000: 题, E9 A2 98, gives 2 + 0 + 0, and the heading 用法： gives 6,
    // its full-width colon included.
    if ((b & 0xC0) != 0x80) n += b >= 0xE3 && b <= 0xEF ? 2 : 1;
  }
  return n;
}

// Help in the user's language, wrapped to 80 columns between Chinese characters too.
TEST(ExamdbWords, HelpFollowsTheLocaleWithinEightyColumns) {
  struct Case {
    const char* lang;
    const char* usage;
    const char* options;
  };
  const Case cases[] = {{"zh_CN.UTF-8", "用法：examdb ", "\n选项：\n"},
                        {"C.UTF-8", "usage: examdb ", "\noptions:\n"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"import", "--help"},
          std::vector<std::string>{"convert", "--help"}}) {
      SCOPED_TRACE(std::string(c.lang) + " " + args[0]);
      const auto r = examdbUnder(c.lang, args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // rfind with position 0 can match only at the very start, so this asks that the help begins
      // with the usage heading.
      EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
      // Only the help of a subcommand is asked for an options heading; the general help is checked
      // for its usage line and widths alone.
      if (args.size() > 1) {
        EXPECT_NE(r.out.find(c.options), std::string::npos) << r.out;
      }
      std::size_t start = 0;
      // Measures each line up to its newline, without counting the newline itself; exactly 80
      // columns still passes.
      for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(columns(r.out.substr(start, end - start)), 80u)
            << r.out.substr(start, end - start);
    }
  }
}

}  // namespace
