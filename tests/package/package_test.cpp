// The Debian package as a school's technician gets it: made by CPack from this build,
// unpacked with dpkg -x into a scratch root, its files checked and its examdb run there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/examdb/process.h"

namespace {

namespace fs = std::filesystem;
using examdb_test::onPath;
using examdb_test::run;
using examdb_test::RunResult;

// Opened in binary so that the bytes are compared as they were stored. A file that cannot be
// opened gives an empty string, so it is the caller's search for its contents that fails, not the
// reading.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// GoogleTest makes a new fixture object for each test, so what the tests share is static: the
// package is built and unpacked once in SetUpTestSuite, SetUp checks the outcome before each body,
// and TearDownTestSuite removes the tree after the last test.
class Package : public testing::Test {
 protected:
  // Builds the package once for the suite; every test sees deb_ empty when that failed.
  static void SetUpTestSuite() {
    // The process id keeps two runs at the same time apart. Ids come round again, so leftovers
    // under the same name are cleared first.
    scratch_ = fs::path(testing::TempDir()) / ("exam-package-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "root");
    made_ = run(
        {CPACK_PROGRAM, "-G", "DEB", "--config", CPACK_CONFIG, "-B", (scratch_ / "out").string()});
    for (const auto& entry : fs::directory_iterator(scratch_ / "out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    // Unpacking with -x neither installs anything nor runs the package's scripts, so it needs no
    // root rights and leaves the machine's own package list alone.
    if (!deb_.empty()) unpacked_ = run({"dpkg", "-x", deb_.string(), root().string()});
  }
  static void TearDownTestSuite() {
    // With an error code, a tree that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests may use deb_ and root()
    // without checking them again. The output kept from cpack or dpkg tells why.
    ASSERT_FALSE(deb_.empty()) << "cpack made no .deb:\n" << made_.out << made_.err;
    ASSERT_EQ(unpacked_.exitCode, 0) << unpacked_.err;
  }
  static fs::path root() { return scratch_ / "root"; }

  static fs::path scratch_;
  static fs::path deb_;
  static RunResult made_, unpacked_;
};

fs::path Package::scratch_, Package::deb_;
RunResult Package::made_, Package::unpacked_;

TEST_F(Package, HoldsTheProgramsMenuEntryIconAndManuals) {
  for (const char* file :
       {"usr/bin/exam", "usr/bin/examdb", "usr/share/applications/exam-client.desktop",
        "usr/share/icons/hicolor/scalable/apps/exam-client.svg", "usr/share/man/man1/examdb.1.gz",
        "usr/share/man/man1/exam.1.gz", "usr/share/man/zh_CN/man1/exam.1.gz",
        "usr/share/man/zh_CN/man1/examdb.1.gz", "usr/share/doc/exam-client/copyright",
        "usr/share/doc/exam-client/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(root() / file)) << file;
  for (const char* program : {"usr/bin/exam", "usr/bin/examdb"})
    EXPECT_EQ(::access((root() / program).c_str(), X_OK), 0) << program;

  const std::string entry = readText(root() / "usr/share/applications/exam-client.desktop");
  for (const char* line :
       {"[Desktop Entry]\n", "\nType=Application\n", "\nName=学生端\n", "\nExec=exam\n",
        "\nIcon=exam-client\n", "\nCategories=Education;\n", "\nComment=", "\nComment[zh_CN]="})
    EXPECT_TRUE(has(entry, line)) << line << " in\n" << entry;

  const std::string icon =
      readText(root() / "usr/share/icons/hicolor/scalable/apps/exam-client.svg");
  EXPECT_TRUE(has(icon, "<svg ")) << icon;

  const RunResult page = run({"gzip", "-dc", (root() / "usr/share/man/man1/examdb.1.gz").string()});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  for (const char* part : {".SH EXIT STATUS", "\\-\\-encoding", "\\-\\-bom", "Wrong call"})
    EXPECT_TRUE(has(page.out, part)) << part;
}

TEST_F(Package, InstalledExamdbRunsFromTheScratchRoot) {
  const std::string examdb = (root() / "usr/bin/examdb").string();
  const RunResult version = run({examdb, "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, std::string("examdb ") + EXAM_VERSION + "\n");

  // A question bank made and read back by the installed program alone.
  const fs::path csv = scratch_ / "q.csv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import reads it.
  std::ofstream(csv) << "question,a,answer\n中国的首都是哪里？,北京,A\n";
  const std::string bank = (scratch_ / "chose.mdb").string();
  const RunResult made = run({examdb, "import", bank, "123", csv.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The CSV names only question, a and answer. The export also shows ID, numbered from 1, and b, c
  // and d as empty fields, so the import that made the bank gave it the full set of columns.
  const RunResult out = run({examdb, "export", bank, "123"});
  EXPECT_EQ(out.out, "ID,question,a,b,c,d,answer\n1,中国的首都是哪里？,北京,,,,A\n");
}

// The window program answers --help and --version where no display is: on a server, over
// ssh, in a technician's terminal.
TEST_F(Package, InstalledExamAnswersHelpAndVersionWithoutADisplay) {
  const std::string exam = (root() / "usr/bin/exam").string();
  // No display, and in English whatever the developer's locale: nothing but LANG.
  const std::vector<std::string> noDisplay{"env", "-i", "LANG=C.UTF-8"};
  auto withoutDisplay = [&](const char* option) {
    std::vector<std::string> argv = noDisplay;
    argv.push_back(exam);
    argv.push_back(option);
    return run(argv);
  };
  const RunResult version = withoutDisplay("--version");
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, std::string("exam ") + EXAM_VERSION + "\n");
  const RunResult help = withoutDisplay("--help");
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: exam", 0), 0u) << help.out;
  EXPECT_TRUE(has(help.out, "chose.mdb")) << help.out;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u + 10u)
        << "wider than 80 columns: " << line;  // 学生端: 9 bytes, 6 columns
}

// The words in Chinese: the catalogue under share/locale, found by the installed program
// from its own place, and the manual pages for man-db under a zh_CN locale.
TEST_F(Package, SpeaksChineseUnderAChineseLocale) {
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/locale/zh_CN/LC_MESSAGES/exam-client.mo"));
  const RunResult page =
      run({"gzip", "-dc", (root() / "usr/share/man/zh_CN/man1/exam.1.gz").string()});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_TRUE(has(page.out, ".SH 描述")) << page.out;
  for (const auto& [lang, usage] :
       {std::pair{"zh_CN.UTF-8", "用法：exam"}, std::pair{"C.UTF-8", "Usage: exam"}}) {
    const RunResult help = run(
        {"env", "-i", std::string("LANG=") + lang, (root() / "usr/bin/exam").string(), "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << lang << ":\n" << help.out;
  }
}

// What the package says it does, in its description and in man exam: the student's edits
// are written back, the marked answer is not; and the README's and the manual's first
// examdb import names the sample list the package installs, which makes a bank.
TEST_F(Package, SaysItWritesTheEditsAndShipsTheSampleListItsManualsName) {
  const RunResult description = run({"dpkg-deb", "-f", deb_.string(), "Description"});
  ASSERT_EQ(description.exitCode, 0) << description.err;
  const RunResult examPage =
      run({"gzip", "-dc", (root() / "usr/share/man/man1/exam.1.gz").string()});
  ASSERT_EQ(examPage.exitCode, 0) << examPage.err;
  for (std::string text : {description.out, examPage.out}) {
    std::replace(text.begin(), text.end(), '\n', ' ');  // a sentence over two lines
    EXPECT_FALSE(has(text, "answers back")) << text;
    EXPECT_TRUE(has(text, "student's edits")) << text;
    EXPECT_TRUE(has(text, "neither stored nor scored")) << text;
  }

  const std::string sample = "/usr/share/doc/exam-client/examples/questions.csv";
  ASSERT_TRUE(fs::is_regular_file(root() / sample.substr(1)));
  const RunResult examdbPage =
      run({"gzip", "-dc", (root() / "usr/share/man/man1/examdb.1.gz").string()});
  const std::string firstImport = "examdb import chose.mdb 123 ";
  const auto at = examdbPage.out.find(".SH EXAMPLES");
  ASSERT_NE(at, std::string::npos);
  const auto line = examdbPage.out.find(firstImport, at);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(examdbPage.out.substr(line + firstImport.size(),
                                  examdbPage.out.find('\n', line) - line - firstImport.size()),
            "/usr/share/doc/exam\\-client/examples/questions.csv");
  const std::string readme = readText(fs::path(EXAM_SOURCE_DIR) / "README.md");
  EXPECT_TRUE(has(readme, "`examdb import chose.mdb 123 " + sample + "`")) << "README.md";

  const std::string examdb = (root() / "usr/bin/examdb").string();
  const std::string bank = (scratch_ / "sample.mdb").string();
  const RunResult made = run({examdb, "import", bank, "123", (root() / sample.substr(1)).string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const RunResult listed = run({examdb, "export", bank, "123"});
  EXPECT_TRUE(has(listed.out, "中国的首都是哪座城市？")) << listed.out;
}

// The libraries come from dpkg-shlibdeps; what is loaded rather than linked is named.
TEST_F(Package, DependsOnQtTheRuntimeAndTheCjkFont) {
  const RunResult depends = run({"dpkg-deb", "-f", deb_.string(), "Depends"});
  ASSERT_EQ(depends.exitCode, 0) << depends.err;
  for (const char* package : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6",
                              "qt6-qpa-plugins", "fonts-wqy-zenhei", "libpq5"})
    EXPECT_TRUE(has(depends.out, package)) << package << " in " << depends.out;
  // The server is another machine's: suggested, never required.
  EXPECT_FALSE(has(depends.out, "postgresql")) << depends.out;
  const RunResult suggests = run({"dpkg-deb", "-f", deb_.string(), "Suggests"});
  EXPECT_TRUE(has(suggests.out, "postgresql")) << suggests.out;
}

// The school's setting ships commented out, as a conffile: with it as shipped the bank is
// the file, and an upgrade keeps what the school wrote.
TEST_F(Package, ShipsTheServerSettingCommentedOutAsAConffile) {
  const std::string setting = readText(root() / "etc/exam-client/connection");
  std::istringstream lines(setting);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.empty() || line[0] == '#') << line;
  EXPECT_TRUE(has(setting, "service=exam")) << setting;
  const RunResult conffiles = run({"dpkg-deb", "-I", deb_.string(), "conffiles"});
  EXPECT_EQ(conffiles.out, "/etc/exam-client/connection\n") << conffiles.err;
}

TEST_F(Package, LintianFindsNoError) {
  if (!onPath("lintian")) GTEST_SKIP() << "lintian (Debian package lintian) is not installed";
  const RunResult r = run({"lintian", "--no-tag-display-limit", deb_.string()});
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // rfind from position 0 can match only at the start of the line, so it gives 0 just for lines
    // beginning with the error mark. Warnings are printed and do not fail the test by themselves.
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    if (line.rfind("W: ", 0) == 0) std::cout << "lintian: " << line << "\n";
  }
  // The exit code also catches a run that failed without printing an error line.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
