#pragma once
// What the lesson benchmarks (server_lesson, cluster/pooled_lesson) share: their options,
// the bank they make, when each student posts and what, the server's memory from /proc,
// and the figures they print alike.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lesson {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The value at fraction q of v (0.5 the median, 1 the largest); 0 for none.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The options after the server's setting, as NAME VALUE pairs, each handed to its setter.
// False, said on stderr, for a name not known.
inline bool readOptions(int argc, char** argv, const char* program,
                        const std::map<std::string, std::function<void(const std::string&)>>& set) {
  for (int i = 2; i + 1 < argc; i += 2) {
    const auto setter = set.find(argv[i]);
    if (setter == set.end()) {
      std::fprintf(stderr, "%s: unknown option %s\n", program, argv[i]);
      return false;
    }
    setter->second(argv[i + 1]);
  }
  return true;
}

// Table "123" made afresh with the window's columns; the INSERT of its rows follows.
inline const std::string kMakeTable =
    "DROP TABLE IF EXISTS \"123\"; CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, "
    "question varchar(255), a varchar(255), b varchar(255), c varchar(255), d "
    "varchar(255), answer varchar(255)); ";

// What student s writes at its post k: a value of its own, so that a lost one shows.
inline std::string postValue(int s, int k) {
  return "学生" + std::to_string(s) + "第" + std::to_string(k) + "次";
}

// When a student posts: the first within a minute of the schedule's making, each next
// 30-90 s after the last (mean 60 s), a minute being minuteMs; the same moments for the
// same student in every run.
class Schedule {
 public:
  Schedule(int student, double minuteMs)
      : random_(static_cast<unsigned>(student) * 7919u + 1), gap_(minuteMs / 2, minuteMs * 3 / 2) {
    std::uniform_real_distribution<double> first(0, minuteMs);
    next_ = Clock::now() + micros(first(random_));
  }
  // Sleeps until the next post's moment.
  void wait() {
    std::this_thread::sleep_until(next_);
    next_ += micros(gap_(random_));
  }

 private:
  static std::chrono::microseconds micros(double ms) {
    return std::chrono::microseconds(static_cast<long>(ms * 1000));
  }
  std::mt19937 random_;
  std::uniform_real_distribution<double> gap_;
  Clock::time_point next_;
};

// ---- the server machine's processes, from /proc ----

struct Memory {
  double rssMb = 0, pssMb = 0;
  int processes = 0;
};

// Calls f(pid, ppid, rest) for every process, rest reading its stat's fields after the
// parent's pid (its name, which may hold anything, passed over). False when /proc cannot
// be read.
template <class F>
bool eachProcess(F f) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return false;
  while (dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    f(pid, ppid, rest);
  }
  return true;
}

// Adds a process's resident and proportional set sizes to m, and counts it.
inline void addMemory(long pid, Memory& m) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string l; std::getline(rollup, l);) {
    if (l.rfind("Rss:", 0) == 0) m.rssMb += std::stod(l.substr(4)) / 1024;
    if (l.rfind("Pss:", 0) == 0) m.pssMb += std::stod(l.substr(4)) / 1024;
  }
  ++m.processes;
}

// Samples every 2 s on a thread of its own until stopped, keeping each figure's peak.
class PeakSampler {
 public:
  explicit PeakSampler(std::function<Memory()> sample)
      : sample_(std::move(sample)), thread_([this] { run(); }) {}
  ~PeakSampler() { stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  // Ends the sampling, waiting for a sample under way; the peaks.
  Memory stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void run() {
    while (!done_) {
      const Memory m = sample_();
      peak_.rssMb = std::max(peak_.rssMb, m.rssMb);
      peak_.pssMb = std::max(peak_.pssMb, m.pssMb);
      peak_.processes = std::max(peak_.processes, m.processes);
      for (int i = 0; i < 20 && !done_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::function<Memory()> sample_;
  std::atomic<bool> done_{false};
  Memory peak_;
  std::thread thread_;  // last: it starts once the rest is made
};

// ---- the figures ----

// The lesson, and when each student's first question was shown (seconds from the start).
inline void printLesson(int students, int rows, int posts, double minuteMs, double lessonS,
                        const std::vector<double>& firstS, int neverOpened) {
  std::printf("%d students, %d rows, %d posts each, a minute of %.0f ms; lesson %.1f s\n", students,
              rows, posts, minuteMs, lessonS);
  std::printf("first question: median %.2f s, 95%% %.2f s, last %.2f s; %d never opened\n",
              percentile(firstS, 0.5), percentile(firstS, 0.95), percentile(firstS, 1.0),
              neverOpened);
}

// How long the saved posts took (ms each), and what follows on the line.
inline void printPostTimes(const std::vector<double>& savedMs, const std::string& more = "") {
  std::printf("post time (saved): median %.1f ms, 95%% %.1f ms, slowest %.1f ms%s\n",
              percentile(savedMs, 0.5), percentile(savedMs, 0.95), percentile(savedMs, 1.0),
              more.c_str());
}

}  // namespace lesson
