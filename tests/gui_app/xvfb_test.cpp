// Starts the real program under an X server of its own (Xvfb), waits for its window,
// saves a screenshot, closes the window as a window manager would, and checks the exit
// code and that the database file is unchanged. At desktop densities of 96 and 120 (the
// Xft.dpi resource) it saves a screenshot of each and checks that the layout is scaled
// once, by the window or by Qt. With a window manager (openbox), real input through XTEST
// (xdotool) and a screen reader's view (AT-SPI on a session bus of its own), it moves
// through the questions, posts edits, and runs two instances on one file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Xlib last: its macros (None, Status, Bool) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process, killed and reaped if still running when this goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& dir,
        const std::vector<std::string>& env) {
    pid_ = fork();
    if (pid_ == 0) {
      // Go with the test if it is killed (a time-out), so no X server outlives the run.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() {
    poll();
    return pid_ > 0 && !status_;
  }
  // The exit status once the process has ended, waiting up to `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return status_;
  }

 private:
  bool poll() {
    if (pid_ <= 0 || status_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_.has_value();
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Reads the display number that an X server started with -displayfd writes to `fd` (it
// takes the first free one itself, so tests running at once never share a server).
std::string displayFrom(int fd, std::chrono::milliseconds timeout) {
  std::string number;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return number.empty() ? std::string() : ":" + number;
    number += c;
  }
  return {};
}

std::string windowName(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The viewable top-level window whose title is `title`, framed or not, or 0.
Window findWindow(Display* d, const std::string& title, Window in = 0, int depth = 2) {
  Window root = in ? in : DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, children[i], &attr) || attr.map_state != IsViewable) continue;
    if (windowName(d, children[i]) == title)
      found = children[i];
    else if (depth > 0)  // inside a window manager's frame
      found = findWindow(d, title, children[i], depth - 1);
  }
  if (children) XFree(children);
  return found;
}

QImage grabRoot(Display* d) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes attr;
  XGetWindowAttributes(d, root, &attr);
  XImage* img = XGetImage(d, root, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
  QImage out(attr.width, attr.height, QImage::Format_RGB32);
  if (!img) return QImage();
  for (int y = 0; y < attr.height; ++y)
    for (int x = 0; x < attr.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      out.setPixel(x, y,
                   qRgb((p & img->red_mask) >> 16, (p & img->green_mask) >> 8, p & img->blue_mask));
    }
  XDestroyImage(img);
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program to its end with `env` added and returns what it wrote to standard output.
std::string output(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Pixels inside `r` (in image coordinates) that are plainly red.
int redPixels(const QImage& img, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const QRgb c = img.pixel(x, y);
      if (qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90) ++n;
    }
  return n;
}

// A window's client area on the screen.
QRect clientArea(Display* d, Window w) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XWindowAttributes attr{};
  XGetWindowAttributes(d, w, &attr);
  return QRect(x, y, attr.width, attr.height);
}

// The screen once the exam window whose client area starts at `at` has painted its first
// answer letter (the red A), or as it stands after 5 s.
QImage firstPaint(Display* d, QPoint at) {
  QImage shot;
  for (int i = 0; i < 100; ++i) {
    shot = grabRoot(d);
    if (redPixels(shot, at.x() + 57, at.y() + 82, 20, 24) > 5) break;
    std::this_thread::sleep_for(50ms);
  }
  return shot;
}

// Pixels inside the rectangle that are dark (text drawn in the window-text colour).
int darkPixels(const QImage& img, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (qGray(img.pixel(x, y)) < 100) ++n;
  return n;
}

// The program file's name as the error boxes' caption: cut at the first dot, the first
// character kept and the others in lower case.
std::string boxTitle(std::string name) {
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  return name;
}

// Asks a window to close, as a window manager's close box does.
void closeWindow(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// Windows come and go while the tree is read: such errors are expected, not fatal.
int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

// A temporary folder, an X server of its own and the program started in that folder.
class UnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
    XSetErrorHandler(ignoreXErrors);
    work_ = fs::temp_directory_path() / ("exam-xvfb-" + std::to_string(getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // inherited by Xvfb, which writes its display number there
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                 "0", "1024x768x24", "-dpi", "96", "-nolisten", "tcp"},
        work_, std::vector<std::string>{});
    close(fds[1]);
    display_ = displayFrom(fds[0], 60s);
    close(fds[0]);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not tell its display";
    for (int i = 0; i < 200 && !d_; ++i) {
      std::this_thread::sleep_for(50ms);
      d_.reset(XOpenDisplay(display_.c_str()));
    }
    ASSERT_TRUE(d_) << "Xvfb did not start on " << display_;
  }
  void TearDown() override {
    exam_.reset();
    d_.reset();
    xvfb_.reset();
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  // Starts the program; with `qtScaling` Qt maps the desktop's density to device pixels
  // itself, otherwise the window sees the density and scales its layout.
  void start(bool qtScaling = false, const std::vector<std::string>& more = {}) {
    std::vector<std::string> env{"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"};
    env.insert(env.end(), more.begin(), more.end());
    if (!qtScaling) {
      env.push_back("QT_SCALE_FACTOR=1");
      env.push_back("QT_ENABLE_HIGHDPI_SCALING=0");
    }
    exam_ = std::make_unique<Child>(std::vector<std::string>{EXAM_PROGRAM_PATH}, work_, env);
  }
  // Sets the desktop's font density the usual way, as the Xft.dpi resource.
  void setXftDpi(int dpi) {
    const fs::path file = work_ / "Xresources";
    std::ofstream(file) << "Xft.dpi: " << dpi << "\n";
    Child xrdb({"/usr/bin/xrdb", "-nocpp", "-merge", file.string()}, work_,
               {"DISPLAY=" + display_});
    const auto rc = xrdb.wait(20s);
    ASSERT_TRUE(rc && *rc == 0) << "xrdb failed";
  }
  // The viewable window titled `title`, waiting up to 60 s (a loaded machine starts slowly);
  // 0 if none came.
  Window waitFor(const std::string& title) {
    for (int i = 0; i < 1200 && exam_->running(); ++i) {
      if (Window w = findWindow(d_.get(), title)) return w;
      std::this_thread::sleep_for(50ms);
    }
    return findWindow(d_.get(), title);
  }

  fs::path work_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  DisplayPtr d_;
  std::unique_ptr<Child> exam_;
};

TEST_F(UnderXvfb, OpensTheWindowAndClosesWithExitCodeZeroLeavingTheFileUnchanged) {
  const fs::path db = work_ / "chose.mdb";
  {
    Child make({EXAMDB_PATH, "import", db.string(), "123", EXAM_QUESTIONS_CSV}, work_, {});
    const auto rc = make.wait(60s);
    ASSERT_TRUE(rc && *rc == 0 && fs::exists(db)) << "examdb import could not make chose.mdb";
  }
  const std::string before = readAll(db);
  Display* d = d_.get();

  start();
  const Window win = waitFor("学生端");
  ASSERT_NE(win, 0u) << "no window captioned 学生端 appeared";

  // The client area's top-left corner on the screen.
  const QPoint at = clientArea(d, win).topLeft();
  const int cx = at.x(), cy = at.y();
  EXPECT_EQ(cx, 301);
  EXPECT_EQ(cy, 112);

  // Wait for the first paint: the red letter A.
  QImage shot = firstPaint(d, at);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.copy(cx, cy, 439, 372).save(QString::fromUtf8(EXAM_SCREENSHOT_PATH)));

  // The letters stand left of the answer fields; the heading and the first question show.
  for (int top : {82, 110, 142, 170})
    EXPECT_GT(redPixels(shot, cx + 57, cy + top, 20, 24), 5) << "letter at top " << top;
  EXPECT_EQ(redPixels(shot, cx + 88, cy + 80, 273, 110), 0) << "red in the answer fields";
  EXPECT_GT(darkPixels(shot, cx + 64, cy + 8, 265, 20), 20) << "heading";
  EXPECT_GT(darkPixels(shot, cx + 52, cy + 44, 320, 13), 20) << "question text";

  closeWindow(d, win);
  const auto rc = exam_->wait(20s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(readAll(db), before) << "closing changed chose.mdb";
}

// A question wider than its field shows its first words, as a question that fits does; the
// screenshot of the long one is saved next to the test binary.
TEST_F(UnderXvfb, ALongQuestionShowsItsFirstWords) {
  const std::string opening = "下列哪一项是正确的？";
  const std::string rest =
      "请仔细阅读每个选项后再作答，选出你认为最正确的一项，每题只有一个正确答案。";
  Display* d = d_.get();
  // The question field's left part, from the program started on a bank of one question.
  auto questionField = [&](const std::string& question, const char* shotName) {
    std::error_code ec;
    fs::remove(work_ / "chose.mdb", ec);
    std::ofstream(work_ / "questions.csv")
        << "question,a,b,c,d\n\"" << question << "\",甲,乙,丙,丁\n";
    Child make({EXAMDB_PATH, "import", "chose.mdb", "123", "questions.csv"}, work_, {});
    const auto made = make.wait(60s);
    EXPECT_TRUE(made && *made == 0) << "examdb import could not make chose.mdb";
    start();
    const Window win = waitFor("学生端");
    EXPECT_NE(win, 0u) << "no window captioned 学生端 appeared";
    const QPoint at = clientArea(d, win).topLeft();
    const int cx = at.x(), cy = at.y();
    firstPaint(d, at);
    std::this_thread::sleep_for(200ms);  // every field painted
    QImage shot = grabRoot(d);
    if (shotName) {
      EXPECT_TRUE(
          shot.copy(cx, cy, 439, 372)
              .save(QString::fromStdString((fs::path(EXAM_SCREENSHOT_DIR) / shotName).string())));
    }
    closeWindow(d, win);
    const auto rc = exam_->wait(20s);
    EXPECT_TRUE(rc && *rc == 0);
    // DBEdit1 stands at 48,40; its first characters within its border.
    return shot.copy(cx + 51, cy + 43, 100, 15);
  };
  const QImage fits = questionField(opening, nullptr);
  const QImage wide = questionField(opening + rest + rest, "exam-window-long-question.png");
  ASSERT_FALSE(fits.isNull());
  EXPECT_GT(darkPixels(fits, 0, 0, fits.width(), fits.height()), 20);
  EXPECT_TRUE(wide == fits) << "the long question does not show its first words";
}

TEST_F(UnderXvfb, AMissingFileGivesThreeErrorBoxesBeforeTheWindowThenExitCodeZero) {
  Display* d = d_.get();
  start();
  // The boxes carry the application title made from the program file's name.
  const std::string title = boxTitle(fs::path(EXAM_PROGRAM_PATH).filename().string());
  for (int box = 1; box <= 3; ++box) {
    const Window w = waitFor(title);
    ASSERT_NE(w, 0u) << "error box " << box << " did not appear";
    EXPECT_EQ(findWindow(d, "学生端"), 0u) << "the window showed before box " << box;
    closeWindow(d, w);
    for (int i = 0; i < 500 && findWindow(d, title) == w; ++i) std::this_thread::sleep_for(20ms);
  }
  const Window win = waitFor("学生端");
  ASSERT_NE(win, 0u) << "no window after the error boxes";
  EXPECT_EQ(findWindow(d, title), 0u) << "a fourth box";
  closeWindow(d, win);
  const auto rc = exam_->wait(20s);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0);
  EXPECT_FALSE(fs::exists(work_ / "chose.mdb"));
}

// Under zh_CN.UTF-8 the error box speaks Chinese where its words are the program's or
// Qt's (its button); under C.UTF-8 English. The Chinese box is saved next to the binary.
TEST_F(UnderXvfb, UnderAChineseLocaleTheErrorBoxSpeaksChinese) {
  Display* d = d_.get();
  const std::string title = boxTitle(fs::path(EXAM_PROGRAM_PATH).filename().string());
  auto firstBox = [&](const char* lang, const char* shotName) {
    start(false, {std::string("LANG=") + lang, "LC_ALL=" + std::string(lang),
                  "LANGUAGE=", std::string("EXAM_LOCALEDIR=") + EXAM_LOCALE_DIR});
    const Window w = waitFor(title);
    EXPECT_NE(w, 0u) << "no error box under " << lang;
    std::this_thread::sleep_for(500ms);  // painted
    const QImage box = grabRoot(d).copy(clientArea(d, w));
    if (shotName) {
      EXPECT_TRUE(
          box.save(QString::fromStdString((fs::path(EXAM_SCREENSHOT_DIR) / shotName).string())));
    }
    exam_.reset();  // the rest of the run is the other test's
    return box;
  };
  const QImage chinese = firstBox("zh_CN.UTF-8", "exam-error-box-zh_CN.png");
  const QImage english = firstBox("C.UTF-8", nullptr);
  ASSERT_FALSE(chinese.isNull());
  ASSERT_FALSE(english.isNull());
  // The button row: 确定 against OK.
  const int h = 40;
  EXPECT_FALSE(chinese.copy(0, chinese.height() - h, chinese.width(), h) ==
               english.copy(0, english.height() - h, english.width(), h))
      << "the box's button reads the same under both locales";
}

// The frame extents (left, right, top, bottom) a window manager has set on `w`; empty
// until it has.
std::vector<long> frameExtents(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> extents;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (count == 4)
      extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    XFree(data);
  }
  return extents;
}

// Under a window manager the stored place and size are the frame's, border and title bar
// included.
TEST_F(UnderXvfb, UnderAWindowManagerTheFrameHasTheStoredPlaceAndSize) {
  if (!fs::exists("/usr/bin/openbox"))
    GTEST_SKIP() << "openbox is not installed (scripts/install-deps)";
  Child wm({"/usr/bin/openbox"}, work_, {"DISPLAY=" + display_, "HOME=" + work_.string()});
  Display* d = d_.get();
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool managed = false;
  for (int i = 0; i < 400 && !managed; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      managed = count == 1;
      XFree(data);
    }
    if (!managed) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(managed) << "the window manager did not start";

  const fs::path db = work_ / "chose.mdb";
  {
    Child make({EXAMDB_PATH, "import", db.string(), "123", EXAM_QUESTIONS_CSV}, work_, {});
    const auto rc = make.wait(60s);
    ASSERT_TRUE(rc && *rc == 0 && fs::exists(db)) << "examdb import could not make chose.mdb";
  }
  start();
  const Window win = waitFor("学生端");
  ASSERT_NE(win, 0u) << "no window captioned 学生端 appeared";
  // The window fits its client area to the frame once the manager has told it.
  QRect outer;
  for (int i = 0; i < 200; ++i) {
    const std::vector<long> e = frameExtents(d, win);
    const QRect client = clientArea(d, win);
    if (e.size() == 4 && (e[0] || e[2]))
      outer = client.adjusted(int(-e[0]), int(-e[2]), int(e[1]), int(e[3]));
    if (outer == QRect(301, 112, 439, 372)) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(outer, QRect(301, 112, 439, 372));
  closeWindow(d, win);
  const auto rc = exam_->wait(20s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*rc, 0);
}

// The topmost row, within the rectangle, that holds plainly red pixels; -1 if none.
int firstRedRow(const QImage& img, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    if (redPixels(img, x0, y, w, 1) > 0) return y;
  return -1;
}

// The window at the stored density, at a desktop density of 120 with the window scaling
// its layout, and at 120 with Qt scaling device pixels instead: the layout is scaled
// once either way. Each screenshot is saved next to the test binary.
TEST_F(UnderXvfb, DesktopDensityScalesTheLayoutOnce) {
  if (!fs::exists("/usr/bin/xrdb")) GTEST_SKIP() << "xrdb is not installed (scripts/install-deps)";
  const fs::path db = work_ / "chose.mdb";
  {
    Child make({EXAMDB_PATH, "import", db.string(), "123", EXAM_QUESTIONS_CSV}, work_, {});
    const auto rc = make.wait(60s);
    ASSERT_TRUE(rc && *rc == 0 && fs::exists(db)) << "examdb import could not make chose.mdb";
  }
  struct Case {
    const char* shot;
    int dpi;
    bool qtScaling;
  };
  const Case cases[] = {{"exam-window-96dpi.png", 96, false},
                        {"exam-window-120dpi.png", 120, false},
                        {"exam-window-120dpi-qt-scaling.png", 120, true}};
  Display* d = d_.get();
  int letterTop96 = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    setXftDpi(c.dpi);
    start(c.qtScaling);
    const Window win = waitFor("学生端");
    ASSERT_NE(win, 0u) << "no window captioned 学生端 appeared";
    const QRect area = clientArea(d, win);
    const int cx = area.x(), cy = area.y();
    // The first paint: a red letter in the column left of the answer fields.
    QImage shot;
    int top = -1;
    for (int i = 0; i < 100 && top < 0; ++i) {
      shot = grabRoot(d);
      top = firstRedRow(shot, cx + 40, cy + 60, 60, 100);
      if (top < 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(top, 0) << "no red letter";
    top -= cy;
    EXPECT_TRUE(
        shot.copy(cx, cy, area.width(), area.height())
            .save(QString::fromStdString((fs::path(EXAM_SCREENSHOT_DIR) / c.shot).string())));
    if (c.dpi == 96) {
      letterTop96 = top;
      EXPECT_EQ(area.width(), 439);  // no window manager: the outer size is the client's
      EXPECT_EQ(area.height(), 372);
    } else if (!c.qtScaling) {
      // The window font grows to 14 pixels and the layout by the height of its "0";
      // the window keeps its size.
      EXPECT_EQ(area.width(), 439);
      EXPECT_EQ(area.height(), 372);
      EXPECT_GT(top, letterTop96 + 10);
    } else {
      // Qt maps every pixel to 1.25 device pixels and the layout stays as stored.
      EXPECT_NEAR(area.width(), 439 * 5 / 4, 2);
      EXPECT_NEAR(area.height(), 372 * 5 / 4, 2);
      EXPECT_NEAR(top, letterTop96 * 5 / 4, 3);
    }
    closeWindow(d, win);
    const auto rc = exam_->wait(20s);
    ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
    EXPECT_EQ(*rc, 0);
  }
}

}  // namespace

namespace {

// What a screen reader sees, one line each: of the program's push buttons and text fields
// their role, name, enabled (0/1) and text; given "labels", the labels' text instead (a
// message box's sentence).
const char kScreenReader[] = R"(import sys
import pyatspi
labels = sys.argv[1:] == ["labels"]
out = []
def line(acc, role):
    if labels:
        return acc.name.replace("\n", " ") if role == "label" and acc.name else None
    if role not in ("push button", "text"):
        return None
    text = ""
    if role == "text":
        try:
            text = acc.queryText().getText(0, -1)
        except Exception:
            pass
    enabled = acc.getState().contains(pyatspi.STATE_ENABLED)
    return "%s\t%s\t%d\t%s" % (role, acc.name, enabled, text)
def walk(acc):
    try:
        role = acc.getRoleName()
    except Exception:
        return
    seen = line(acc, role)
    if seen is not None:
        out.append(seen)
    for i in range(acc.childCount):
        walk(acc.getChildAtIndex(i))
for app in pyatspi.Registry.getDesktop(0):
    if app is not None:
        walk(app)
print("\n".join(out))
)";

// Waits up to `timeout` for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The X server with a window manager and a session bus that starts the accessibility bus
// on demand; programs are started with accessibility on and driven through XTEST.
class OnADesktop : public UnderXvfb {
 protected:
  void SetUp() override {
    UnderXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/dbus-daemon", "/usr/bin/mdb-export"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
    bus_ = work_ / "bus";
    dbus_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                 "--address=unix:path=" + bus_.string()},
        work_, std::vector<std::string>{});
    wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox"}, work_,
                                  std::vector<std::string>{"DISPLAY=" + display_});
    ASSERT_TRUE(eventually([&] { return fs::exists(bus_); })) << "no session bus";
    ASSERT_TRUE(eventually([&] { return managed(); })) << "openbox did not start";
  }
  void TearDown() override {
    second_.reset();
    exam_.reset();
    wm_.reset();
    dbus_.reset();
    UnderXvfb::TearDown();
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_.string()};
  }
  std::unique_ptr<Child> program() const {
    std::vector<std::string> e = env();
    for (const char* v : {"QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=1", "QT_ENABLE_HIGHDPI_SCALING=0",
                          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"})
      e.push_back(v);
    return std::make_unique<Child>(std::vector<std::string>{EXAM_PROGRAM_PATH}, work_, e);
  }
  void importQuestions() {
    Child make({EXAMDB_PATH, "import", (work_ / "chose.mdb").string(), "123", EXAM_QUESTIONS_CSV},
               work_, {});
    const auto rc = make.wait(60s);
    ASSERT_TRUE(rc && *rc == 0) << "examdb import could not make chose.mdb";
  }
  std::string xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return output(args, env());
  }
  // The program windows' ids, once `n` are visible.
  std::vector<std::string> windows(std::size_t n) const {
    std::vector<std::string> ids;
    eventually(
        [&] {
          ids = lines(xdotool({"search", "--onlyvisible", "--name", "^学生端$"}));
          return ids.size() >= n;
        },
        60s);
    return ids;
  }
  void activate(const std::string& w) const { xdotool({"windowactivate", "--sync", w}); }
  void clickAt(const std::string& w, int x, int y) const {
    xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
  }
  // The screen reader's lines (see kScreenReader): of buttons and fields, or of labels.
  std::vector<std::string> screenReader(bool labels = false) const {
    const fs::path script = work_ / "screen_reader.py";
    if (!fs::exists(script)) std::ofstream(script) << kScreenReader;
    std::vector<std::string> args{"/usr/bin/python3", script.string()};
    if (labels) args.push_back("labels");
    return lines(output(args, env()));
  }
  // Waits until the screen reader sees exactly `expected`; returns what it saw last.
  std::vector<std::string> seeing(const std::vector<std::string>& expected) const {
    std::vector<std::string> seen;
    eventually([&] { return (seen = screenReader()) == expected; });
    return seen;
  }
  std::string exported() const {
    return output({"/usr/bin/mdb-export", (work_ / "chose.mdb").string(), "123"}, {});
  }

  fs::path bus_;
  std::unique_ptr<Child> dbus_;
  std::unique_ptr<Child> wm_;
  std::unique_ptr<Child> second_;

 private:
  bool managed() const {
    Atom check = XInternAtom(d_.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool ok =
        XGetWindowProperty(d_.get(), DefaultRootWindow(d_.get()), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1;
    if (data) XFree(data);
    return ok;
  }
};

// One screen reader line per control: the buttons, then the five fields, each named by
// the field it shows.
std::vector<std::string> view(bool prior, bool next, const std::vector<std::string>& texts) {
  static const char* const kFields[] = {"question", "a", "b", "c", "d"};
  std::vector<std::string> v{std::string("push button\tPrior\t") + (prior ? "1" : "0") + "\t",
                             std::string("push button\tNext\t") + (next ? "1" : "0") + "\t"};
  for (std::size_t i = 0; i < texts.size(); ++i)
    v.push_back(std::string("text\t") + kFields[i] + "\t1\t" + texts[i]);
  return v;
}

const std::vector<std::string> kQ1 = {"中国的首都是哪座城市？", "上海", "北京", "广州", "南京"};
const std::vector<std::string> kQ2 = {"一年中白天最长的节气是哪一个？", "春分", "秋分", "夏至",
                                      "冬至"};

// Field a is at 88,80 (273 by 21); Prior at 144,288 and Next at 248,288 (75 by 25).
constexpr int kFieldAX = 150, kFieldAY = 90;
constexpr int kPriorX = 181, kPriorY = 300;

TEST_F(OnADesktop, RealInputMovesThroughTheQuestionsAndPostsTheEdit) {
  importQuestions();
  const std::string before = exported();
  exam_ = program();
  const auto ids = windows(1);
  ASSERT_EQ(ids.size(), 1u) << "no window captioned 学生端 appeared";
  const std::string w = ids[0];
  activate(w);

  // After start-up Prior is disabled and Next enabled, as a screen reader reads them.
  auto seen = seeing(view(false, true, kQ1));
  EXPECT_EQ(seen, view(false, true, kQ1));
  xdotool({"key", "alt+n"});
  EXPECT_EQ(seeing(view(true, true, kQ2)), view(true, true, kQ2));

  // Select all of answer A, type over it, Alt+N: posted on the way to question 3.
  clickAt(w, kFieldAX, kFieldAY);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", "edited"});
  xdotool({"key", "alt+n"});
  std::vector<std::string> expected = lines(before);
  ASSERT_GE(expected.size(), 4u);
  const std::string a2 = ",\"春分\",";
  expected[2].replace(expected[2].find(a2), a2.size(), ",\"edited\",");
  std::vector<std::string> now;
  EXPECT_TRUE(eventually([&] { return (now = lines(exported())) == expected; }))
      << "mdb-export does not show the edit with every other row unchanged";

  // A mouse click on Prior goes back and shows the stored edit; the bare N then presses
  // Next, the focus being on a button.
  clickAt(w, kPriorX, kPriorY);
  std::vector<std::string> edited = kQ2;
  edited[1] = "edited";
  EXPECT_EQ(seeing(view(true, true, edited)), view(true, true, edited));
  xdotool({"key", "n"});
  EXPECT_TRUE(eventually([&] {
    const auto v = screenReader();
    return v.size() == 7 && v[2] != "text\t\t1\t" + kQ2[0] && v[2] != "text\t\t1\t" + edited[0];
  })) << "N did not move on";

  // The screenshot, with the buttons.
  Display* d = d_.get();
  int cx = 0, cy = 0;
  Window child;
  XTranslateCoordinates(d, std::stoul(w), DefaultRootWindow(d), 0, 0, &cx, &cy, &child);
  XWindowAttributes client;
  ASSERT_TRUE(XGetWindowAttributes(d, std::stoul(w), &client));
  QImage shot = grabRoot(d);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.copy(cx, cy, client.width, client.height)
                  .save(QString::fromUtf8(EXAM_NAV_SCREENSHOT_PATH)));
  EXPECT_GT(darkPixels(shot, cx + 150, cy + 292, 63, 17), 10) << "Prior's caption";
  EXPECT_GT(darkPixels(shot, cx + 254, cy + 292, 63, 17), 10) << "Next's caption";

  closeWindow(d, std::stoul(w));
  const auto rc = exam_->wait(20s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*rc, 0);
}

TEST_F(OnADesktop, TwoInstancesOnOneFileEachPostTheirOwnQuestion) {
  importQuestions();
  const std::string before = exported();
  exam_ = program();
  ASSERT_EQ(windows(1).size(), 1u);
  second_ = program();
  const auto ids = windows(2);
  ASSERT_EQ(ids.size(), 2u) << "the second window did not appear";

  // The first edits question 1 and moves on; the second moves to question 2, edits it and
  // moves back.
  activate(ids[0]);
  clickAt(ids[0], kFieldAX, kFieldAY);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", "first"});
  xdotool({"key", "alt+n"});
  activate(ids[1]);
  xdotool({"key", "alt+n"});
  clickAt(ids[1], kFieldAX, kFieldAY);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", "second"});
  xdotool({"key", "alt+p"});

  std::vector<std::string> expected = lines(before);
  ASSERT_GE(expected.size(), 3u);
  for (auto [row, from, to] :
       {std::tuple{1, ",\"上海\",", ",\"first\","}, std::tuple{2, ",\"春分\",", ",\"second\","}})
    expected[row].replace(expected[row].find(from), std::string(from).size(), to);
  std::vector<std::string> now;
  EXPECT_TRUE(eventually([&] { return (now = lines(exported())) == expected; })) << "mdb-export:\n"
                                                                                 << exported();

  for (const std::string& w : ids) closeWindow(d_.get(), std::stoul(w));
  for (Child* c : {exam_.get(), second_.get()}) {
    const auto rc = c->wait(20s);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 0);
  }
}

// The bank on a PostgreSQL server (the one the server suite starts, pg-server), the program
// pointed at it by its setting: the same window opens the question set, moves, posts an
// edit, and refuses a row another program changed since it was read, keeping the edit.
TEST_F(OnADesktop, OverAServerTheWindowMovesPostsAndRefusesAChangedRow) {
  std::string socket;
  if (const char* state = std::getenv("EXAM_TEST_PG_STATE"))
    std::getline(std::ifstream(state), socket);
  if (socket.empty() || !fs::exists("/usr/bin/psql"))
    GTEST_SKIP() << "no test server (the server suite's pg-server) or no psql";
  const std::string schema = "xvfb_" + std::to_string(getpid());
  const std::string admin = "host=" + socket + " dbname=exam user=postgres";
  auto sql = [&](const std::string& statement) {
    return output({"/usr/bin/psql", "-XAtq", "-v", "ON_ERROR_STOP=1", admin, "-c", statement}, {});
  };
  sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
  const std::string conninfo = admin + " options='-c search_path=" + schema + "'";
  importQuestions();
  {
    Child up({EXAMDB_PATH, "convert", (work_ / "chose.mdb").string(), conninfo}, work_, {});
    const auto rc = up.wait(60s);
    ASSERT_TRUE(rc && *rc == 0) << "examdb convert could not move the bank onto the server";
  }
  fs::remove(work_ / "chose.mdb");  // what the window shows comes from the server
  auto answerA = [&](int id) {
    return sql("SELECT a FROM " + schema + ".\"123\" WHERE \"ID\" = " + std::to_string(id));
  };

  std::vector<std::string> e = env();
  for (const char* v : {"QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=1", "QT_ENABLE_HIGHDPI_SCALING=0",
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"})
    e.push_back(v);
  e.push_back("EXAM_DATABASE=" + conninfo);
  exam_ = std::make_unique<Child>(std::vector<std::string>{EXAM_PROGRAM_PATH}, work_, e);
  const auto ids = windows(1);
  ASSERT_EQ(ids.size(), 1u) << "no window captioned 学生端 appeared";
  const std::string w = ids[0];
  activate(w);

  // Open and move, as over a file.
  EXPECT_EQ(seeing(view(false, true, kQ1)), view(false, true, kQ1));
  xdotool({"key", "alt+n"});
  EXPECT_EQ(seeing(view(true, true, kQ2)), view(true, true, kQ2));

  // Post: answer A of question 2, on the way to question 3.
  clickAt(w, kFieldAX, kFieldAY);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", "edited"});
  xdotool({"key", "alt+n"});
  EXPECT_TRUE(eventually([&] { return answerA(2) == "edited\n"; }))
      << "the server holds " << answerA(2);

  // Conflict: another program changes question 3 meanwhile; this window's edit of it is
  // refused in a box, and the other program's change stands.
  sql("UPDATE " + schema + ".\"123\" SET a = 'changed elsewhere' WHERE \"ID\" = 3");
  clickAt(w, kFieldAX, kFieldAY);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", "mine"});
  xdotool({"key", "alt+p"});
  const std::string title = boxTitle(fs::path(EXAM_PROGRAM_PATH).filename().string());
  const Window box = waitFor(title);
  ASSERT_NE(box, 0u) << "no error box for the changed row";
  EXPECT_EQ(answerA(3), "changed elsewhere\n");
  closeWindow(d_.get(), box);
  for (int i = 0; i < 500 && findWindow(d_.get(), title) == box; ++i)
    std::this_thread::sleep_for(20ms);

  closeWindow(d_.get(), std::stoul(w));
  const auto rc = exam_->wait(20s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*rc, 0);
  sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
}

// The error box's sentence, as a screen reader reads it: the engine's own words in Chinese
// under zh_CN.UTF-8, in English under C.UTF-8.
TEST_F(OnADesktop, UnderAChineseLocaleTheErrorBoxSaysTheEnginesSentenceInChinese) {
  const std::string bank = (work_ / "chose.mdb").string();
  const std::string title = boxTitle(fs::path(EXAM_PROGRAM_PATH).filename().string());
  // One program under each locale, at once: the reader sees both boxes.
  auto under = [&](const std::string& lang) {
    std::vector<std::string> e = env();
    for (const char* v : {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "LANGUAGE="})
      e.push_back(v);
    e.push_back("LANG=" + lang);
    e.push_back("LC_ALL=" + lang);
    e.push_back(std::string("EXAM_LOCALEDIR=") + EXAM_LOCALE_DIR);
    return std::make_unique<Child>(std::vector<std::string>{EXAM_PROGRAM_PATH}, work_, e);
  };
  exam_ = under("zh_CN.UTF-8");
  second_ = under("C.UTF-8");
  ASSERT_NE(waitFor(title), 0u) << "no error box";
  // The provider's full stop is taken off, and the box adds none after a quote.
  const std::vector<std::string> sentences{"找不到文件 '" + bank + "'",
                                           "Could not find file '" + bank + "'"};
  std::vector<std::string> labels;
  EXPECT_TRUE(eventually([&] {
    labels = screenReader(true);
    return std::all_of(sentences.begin(), sentences.end(), [&](const std::string& s) {
      return std::find(labels.begin(), labels.end(), s) != labels.end();
    });
  })) << "the labels read:\n"
      << [&] {
           std::string all;
           for (const std::string& l : labels) all += l + "\n";
           return all;
         }();
}

}  // namespace
