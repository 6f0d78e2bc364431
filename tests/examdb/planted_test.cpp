// What others may have put at the names examdb writes and reads in a class folder: its
// export never writes through what stands at the output's name, keeps the old file when it
// fails, and refuses what is no file; its import reads the list as named, a pipe too, and
// ends quickly, in plain words, on a list that is no list. Every run has a watchdog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/examdb/fixtures.h"
#include "tests/examdb/process.h"

namespace examdb_test {
namespace {

namespace fs = std::filesystem;

constexpr int kLimit = 10;  // seconds any command here may take

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder with a bank of the sample questions in it.
struct ClassFolder {
  Scratch dir;
  std::string bank = dir / "chose.mdb";
  ClassFolder() {
    const RunResult r =
        run({examdbProgram(), "import", bank, "123", sheetFixture("questions.csv")});
    if (r.exitCode != 0) throw std::runtime_error(r.err);
  }
  std::string csv() const { return run({examdbProgram(), "export", bank, "123"}).out; }
};

enum class Planted { OldFile, LinkToVictim, DanglingLink, Fifo, Folder };

struct OutputCase {
  const char* name;
  Planted planted;
  const char* format;
  const char* table;  // NoSuchTable: the export fails
  int exitCode;
  const char* says;  // part of stderr; "" for none
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class PlantedOutput : public testing::TestWithParam<OutputCase> {};

// What stands at --output's name is replaced whole by a complete export or left exactly as
// it was; a link's target is never written; nothing else is left in the folder.
TEST_P(PlantedOutput, NeverWrittenThroughAndKeptOnFailure) {
  const OutputCase& c = GetParam();
  ClassFolder folder;
  const std::string out = folder.dir / (std::string("results.") + c.format);
  const std::string victim = folder.dir.write("victim.txt", "the teacher's own file\n");
  switch (c.planted) {
    case Planted::OldFile:
      folder.dir.write(fs::path(out).filename().string(), "last week's results\n");
      break;
    case Planted::LinkToVictim:
      fs::create_symlink(victim, out);
      break;
    case Planted::DanglingLink:
      fs::create_symlink(folder.dir / "no-such-file", out);
      break;
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
      break;
    case Planted::Folder:
      fs::create_directory(out);
      break;
  }
  const auto before = namesIn(folder.dir / "");
  const std::string old = c.planted == Planted::OldFile ? readBytes(out) : "";
  const RunResult r = runWithin(kLimit, {examdbProgram(), "export", folder.bank, c.table,
                                         "--format", c.format, "--output", out});
  ASSERT_FALSE(r.timedOut) << "export hung on what stood at its output";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  if (*c.says) {
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
  }
  EXPECT_EQ(readBytes(victim), "the teacher's own file\n");
  EXPECT_EQ(namesIn(folder.dir / ""), before) << "a file was left beside the output";
  struct stat st {};
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  if (c.exitCode == 0) {
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name is not the exported file";
    const std::string expected =
        std::string(c.format) == "csv" ? folder.csv() : std::string("PK\x03\x04", 4);
    EXPECT_EQ(readBytes(out).substr(0, expected.size()), expected);
  } else {
    switch (c.planted) {
      case Planted::OldFile:
        EXPECT_EQ(readBytes(out), old);
        break;
      case Planted::Fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
      case Planted::Folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
      default:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedOutput,
    testing::Values(
        OutputCase{"OldFileReplacedCsv", Planted::OldFile, "csv", "123", 0, ""},
        OutputCase{"OldFileReplacedXlsx", Planted::OldFile, "xlsx", "123", 0, ""},
        OutputCase{"OldFileKeptOnAMisspeltTableCsv", Planted::OldFile, "csv", "NoSuchTable", 1,
                   "Could not find the input table or query 'NoSuchTable'"},
        OutputCase{"OldFileKeptOnAMisspeltTableXlsx", Planted::OldFile, "xlsx", "NoSuchTable", 1,
                   "NoSuchTable"},
        OutputCase{"LinkReplacedNotFollowedCsv", Planted::LinkToVictim, "csv", "123", 0, ""},
        OutputCase{"LinkReplacedNotFollowedXlsx", Planted::LinkToVictim, "xlsx", "123", 0, ""},
        OutputCase{"LinkKeptOnFailure", Planted::LinkToVictim, "csv", "NoSuchTable", 1, ""},
        OutputCase{"DanglingLinkReplaced", Planted::DanglingLink, "csv", "123", 0, ""},
        OutputCase{"FifoRefusedAtOnce", Planted::Fifo, "csv", "123", 1,
                   "is a named pipe (FIFO), not a file; --output must name a file"},
        OutputCase{"FifoRefusedAtOnceXlsx", Planted::Fifo, "xlsx", "123", 1, "named pipe"},
        OutputCase{"FolderRefused", Planted::Folder, "csv", "123", 1, "is a folder, not a file"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST(PlantedOutput, DeviceAndBankRefused) {
  ClassFolder folder;
  const std::string before = readBytes(folder.bank);
  for (const std::string& out : {std::string("/dev/null"), folder.bank}) {
    const RunResult r =
        runWithin(kLimit, {examdbProgram(), "export", folder.bank, "123", "--output", out});
    EXPECT_EQ(r.exitCode, 1) << out;
    EXPECT_TRUE(contains(r.err, out == "/dev/null" ? "is a device" : "is the bank itself"))
        << r.err;
  }
  EXPECT_EQ(readBytes(folder.bank), before);
}

// The new file takes the mode the user's umask leaves, as any file a program makes.
TEST(PlantedOutput, ModeFollowsTheUmask) {
  ClassFolder folder;
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    // Not "m" + to_string(...): g++ 12 misreads a literal prepended to a temporary as an
    // overlapping copy (-Wrestrict, its bug 105329).
    std::string name = std::to_string(mask);
    name.insert(name.begin(), 'm');
    const std::string out = folder.dir / (name + ".csv");
    const mode_t saved = ::umask(mask);
    const RunResult r = run({examdbProgram(), "export", folder.bank, "123", "--output", out});
    ::umask(saved);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0666 & ~mask)) << mask;
  }
}

// In a sticky folder (mode 1777, as a class folder may be) a name another user owns cannot
// be replaced: the export says whose it is and what to do, and leaves it as it was.
TEST(PlantedOutput, AnotherUsersFileInAStickyFolderIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run examdb as another user";
  if (!onPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
  ClassFolder folder;
  fs::permissions(folder.dir / "", fs::perms(01777));
  const std::string out = folder.dir.write("results.csv", "root's own results\n");
  const RunResult r =
      runWithin(kLimit, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         examdbProgram(), "export", folder.bank, "123", "--output", out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "examdb: Could not replace '" + out +
                       "': it belongs to root, and the folder lets only a file's owner replace "
                       "it. Choose another name for --output, or ask root to remove it.\n");
  EXPECT_EQ(readBytes(out), "root's own results\n");
  for (const auto& name : namesIn(folder.dir / ""))
    EXPECT_EQ(name.find(".new"), std::string::npos) << name << " was left behind";
}

// A disk that fills part way (a limit on file size here): the old file stays whole.
TEST(PlantedOutput, OldFileKeptWhenTheDiskFills) {
  ClassFolder folder;
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(run({examdbProgram(), "import", folder.bank, "123", sheetFixture("questions.csv")})
                  .exitCode,
              0);
  const std::string out = folder.dir.write("results.csv", "last week's results\n");
  const auto before = namesIn(folder.dir / "");
  const std::string program = examdbProgram();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
      ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::alarm(kLimit);
    ::execl(program.c_str(), program.c_str(), "export", folder.bank.c_str(), "123", "--output",
            out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readBytes(out), "last week's results\n");
  EXPECT_EQ(namesIn(folder.dir / ""), before);
}

// A workbook goes to standard output when that is a file the shell made; a terminal is
// refused as a wrong call.
TEST(WorkbookToStandardOutput, AFileTakesItATerminalIsRefused) {
  ClassFolder folder;
  const std::string out = folder.dir / "shell.xlsx";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  pid_t pid = start({examdbProgram(), "export", folder.bank, "123", "--format", "xlsx"}, fd);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const RunResult back = run({examdbProgram(), "import", folder.bank, "123", out, "--update"});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(back.out, "123: 0 rows changed, 0 appended, 5 left as they were\n");

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  pid =
      start({examdbProgram(), "export", folder.bank, "123", "--format", "xlsx"}, slave, errPipe[1]);
  ::close(slave);
  ::close(errPipe[1]);
  const std::string err = readAll(errPipe[0]);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_TRUE(contains(err, "a workbook is not shown on a terminal")) << err;
}

// The list is read as the teacher names it: standard input, /dev/stdin, a pipe by its
// /dev/fd name (as the shell's <(...) gives it), a named pipe with a writer.
TEST(ImportList, ReadAsNamedAPipeToo) {
  Scratch dir;
  const std::string list = readBytes(sheetFixture("questions.csv"));
  const std::string workbook = readBytes(sheetFixture("questions.xlsx"));
  int n = 0;
  for (const auto& [name, bytes] :
       {std::pair{std::string("-"), list}, {"/dev/stdin", list}, {"-", workbook}}) {
    const RunResult r = runWithin(
        kLimit,
        {examdbProgram(), "import", dir / ("in" + std::to_string(n++) + ".mdb"), "123", name},
        bytes);
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, "5 rows imported into 123\n") << name;
  }

  // <(...): a pipe the program inherits, named /dev/fd/N.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  std::thread writer([&] {
    for (std::size_t at = 0; at < list.size();) {
      const ssize_t w = ::write(fds[1], list.data() + at, list.size() - at);
      if (w <= 0) break;
      at += static_cast<std::size_t>(w);
    }
    ::close(fds[1]);
  });
  RunResult r = runWithin(kLimit, {examdbProgram(), "import", dir / "fd.mdb", "123",
                                   "/dev/fd/" + std::to_string(fds[0])});
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "5 rows imported into 123\n");

  // A named pipe the teacher names, and a writer that comes to it.
  const std::string fifo = dir / "list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread feeder([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < list.size();) {
      const ssize_t w = ::write(fd, list.data() + at, list.size() - at);
      if (w <= 0) break;
      at += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
  r = runWithin(kLimit, {examdbProgram(), "import", dir / "fifo.mdb", "123", fifo});
  if (r.timedOut) {  // let the feeder go
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ::close(fd);
  }
  feeder.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "5 rows imported into 123\n");
}

struct ListCase {
  const char* name;
  std::string list;  // a path under the scratch folder's name "%", or bytes written as "list"
  bool bytes;
  std::vector<std::string> says;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class NoList : public testing::TestWithParam<ListCase> {};

// A list that is no list ends the import quickly with one plain line, making no bank and
// changing none; memory does not follow the list's size (the 1 GB of zeros ends at once).
TEST_P(NoList, EndsQuicklyInPlainWordsAndChangesNothing) {
  const ListCase& c = GetParam();
  ClassFolder folder;
  std::string list;
  if (c.bytes) {
    list = folder.dir.write("list.csv", c.list);
  } else if (c.list == "zero-link") {
    list = folder.dir / "list.csv";
    fs::create_symlink("/dev/zero", list);
  } else if (c.list == "folder") {
    list = folder.dir / "list.csv";
    fs::create_directory(list);
  } else {
    list = folder.bank;  // the bank given as the list
  }
  const std::string fresh = folder.dir / "fresh.mdb";
  const std::string before = readBytes(folder.bank);
  for (const std::string& bank : {fresh, folder.bank}) {
    const RunResult r = runWithin(kLimit, {examdbProgram(), "import", bank, "123", list});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(contains(r.err, part)) << r.err;
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(readBytes(folder.bank), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoList,
    testing::Values(
        ListCase{"DevZero",
                 "zero-link",
                 false,
                 {"line 1 of", "holds a zero byte", "not a question list"}},
        ListCase{"ALineOver1MiB",
                 "question,a,b,c,d,answer\n" + std::string(3 << 20, 'x') + "\n",
                 true,
                 {"line 2 of", "is longer than 1 MiB"}},
        ListCase{"AQuotedFieldOver1MiB",
                 "question,a\n\"" +
                     [] {
                       std::string lines;
                       for (int i = 0; i < 20000; ++i) lines += std::string(99, 'y') + "\n";
                       return lines;
                     }() +
                     "\",b\n",
                 true,
                 {"line 2: a field is longer than 1 MiB"}},
        ListCase{"Utf16ZeroCharacter", std::string("\xFF\xFEq\0\n\0\0\0", 8), true, {"zero byte"}},
        ListCase{"AFolder", "folder", false, {"is a folder, not a question list"}},
        ListCase{"TheBank",
                 "bank",
                 false,
                 {"is an Access database, not a question list", "examdb import BANK TABLE LIST"}}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// An OpenDocument spreadsheet at `path` whose row 2 is `cells` (content.xml's markup).
void writeOds(const std::string& path, const std::string& cells) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"S\"><table:table-row><table:table-cell "
      "office:value-type=\"string\"><text:p>question</text:p></table:table-cell>"
      "</table:table-row><table:table-row>" +
      cells + "</table:table-row></table:table></office:spreadsheet></office:body>" +
      "</office:document-content>";
  const std::string type = "application/vnd.oasis.opendocument.spreadsheet";
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, text] : {std::pair{"mimetype", &type}, {"content.xml", &content}}) {
    zip_source_t* source = zip_source_buffer(zip, text->data(), text->size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(zip, name, source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// A few kilobytes of a workbook that would unpack into gigabytes of text (a run of spaces
// written as a count, a long cell repeated across the row): refused at the cell's or the
// row's bound, at once.
TEST(NoList, AWorkbookOfFarTooMuchTextEndsAtOnce) {
  ClassFolder folder;
  std::string spaces, repeated;
  for (int i = 0; i < 40000; ++i) spaces += "<text:s text:c=\"65536\"/>";
  const std::string cases[][2] = {
      {"<table:table-cell office:value-type=\"string\"><text:p>" + spaces +
           "</text:p></table:table-cell>",
       "holds more than 1 MiB of text in one cell (row 2)"},
      {"<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\">"
       "<text:p>" +
           std::string(1000000, 'x') + "</text:p></table:table-cell>",
       "holds more than 16 MiB of text in one row (row 2)"}};
  const std::string before = readBytes(folder.bank);
  for (const auto& [cells, says] : cases) {
    const std::string list = folder.dir / "list.ods";
    writeOds(list, cells);
    ASSERT_LT(fs::file_size(list), 100000u);
    const RunResult r = runWithin(kLimit, {examdbProgram(), "import", folder.bank, "123", list});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, says)) << r.err;
  }
  EXPECT_EQ(readBytes(folder.bank), before);
}

}  // namespace
}  // namespace examdb_test
