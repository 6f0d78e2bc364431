// Starts the real program under an X server of its own (Xvfb), waits for its window,
// saves a screenshot, closes the window as a window manager would, and checks the exit
// code and that the database file is unchanged.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

int freeDisplayNumber() {
  for (int n = 90; n < 200; ++n) {
    if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return n;
  }
  return -1;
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

// The viewable top-level window whose title is `title`, or 0.
Window findWindow(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attr;
    if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable &&
        windowName(d, children[i]) == title)
      found = children[i];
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

// Pixels inside the rectangle that are dark (text drawn in the window-text colour).
int darkPixels(const QImage& img, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (qGray(img.pixel(x, y)) < 100) ++n;
  return n;
}

TEST(RealProgramUnderXvfb, OpensTheWindowAndClosesWithExitCodeZeroLeavingTheFileUnchanged) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
  const fs::path work = fs::temp_directory_path() / ("exam-xvfb-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removeAtEnd{work};
  const fs::path db = work / "chose.mdb";
  {
    Child make({EXAMDB_PATH, "import", db.string(), "123", EXAM_QUESTIONS_CSV}, work, {});
    const auto rc = make.wait(60s);
    if (!rc || *rc != 0 || !fs::exists(db))
      GTEST_SKIP() << "examdb import could not make chose.mdb";
  }
  const std::string before = readAll(db);

  const int n = freeDisplayNumber();
  ASSERT_GE(n, 0);
  const std::string display = ":" + std::to_string(n);
  Child xvfb(
      {"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-dpi", "96", "-nolisten", "tcp"},
      work, {});
  DisplayPtr d;
  for (int i = 0; i < 200 && !d; ++i) {
    std::this_thread::sleep_for(50ms);
    d.reset(XOpenDisplay(display.c_str()));
  }
  ASSERT_TRUE(d) << "Xvfb did not start on " << display;

  Child exam({EXAM_PROGRAM_PATH}, work,
             {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=1",
              "QT_ENABLE_HIGHDPI_SCALING=0"});
  Window win = 0;
  for (int i = 0; i < 300 && !win && exam.running(); ++i) {
    std::this_thread::sleep_for(50ms);
    win = findWindow(d.get(), "学生端");
  }
  ASSERT_NE(win, 0u) << "no window captioned 学生端 appeared";

  // The client area's top-left corner on the screen.
  int cx = 0, cy = 0;
  Window child;
  XTranslateCoordinates(d.get(), win, DefaultRootWindow(d.get()), 0, 0, &cx, &cy, &child);
  EXPECT_EQ(cx, 301);
  EXPECT_EQ(cy, 112);

  // Wait for the first paint: the red letter A.
  QImage shot;
  for (int i = 0; i < 100; ++i) {
    shot = grabRoot(d.get());
    if (redPixels(shot, cx + 57, cy + 82, 20, 24) > 5) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.copy(cx, cy, 439, 372).save(QString::fromUtf8(EXAM_SCREENSHOT_PATH)));

  // The letters stand left of the answer fields; the heading and the first question show.
  for (int top : {82, 110, 142, 170})
    EXPECT_GT(redPixels(shot, cx + 57, cy + top, 20, 24), 5) << "letter at top " << top;
  EXPECT_EQ(redPixels(shot, cx + 88, cy + 80, 273, 110), 0) << "red in the answer fields";
  EXPECT_GT(darkPixels(shot, cx + 64, cy + 8, 265, 20), 20) << "heading";
  EXPECT_GT(darkPixels(shot, cx + 52, cy + 44, 320, 13), 20) << "question text";

  // Close as a window manager's close box does.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d.get(), win, False, NoEventMask, &ev);
  XFlush(d.get());

  const auto rc = exam.wait(20s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(readAll(db), before) << "closing changed chose.mdb";
}

}  // namespace
