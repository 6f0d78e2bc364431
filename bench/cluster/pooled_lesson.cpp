// A lesson of many students through a pooler, on libpq alone so that ten thousand fit in
// one machine: each student connects, reads the question set whole (its first question is
// shown then; the copy is dropped after, where a PC would keep it), and posts POSTS times,
// the first within a minute, each next 30-90 s after the last. A post is the window's save
// as one pipeline (the transaction's own bounds by set_config(..., true), then the
// UPDATE ... RETURNING), so nothing is left in a session that a transaction pooler would
// hand to another student. Each student writes a row of its own (the table holds a row
// for each past the bank's ROWS questions, which are the set read); afterwards every last
// saved value is looked for.
//
//   pooled_lesson CONNINFO --admin CONNINFO [--students N] [--posts P] [--minute-ms M]
//                 [--rows R] [--data DIR] [--pid PID]...
//
// --data names the server's data folder: its postmaster and every child are sampled every
// 2 s (RSS and PSS summed); --pid adds another process of the server machine (the pooler).
#include <libpq-fe.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/lesson.h"

namespace {

using lesson::Clock;
using lesson::ms;

struct ConnClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnClose>;
using Result = std::unique_ptr<PGresult, ResultClear>;

struct Options {
  std::string conninfo, admin, data;
  std::vector<long> pids;
  int students = 1000, posts = 5, rows = 1000;
  double minuteMs = 60000;
};

struct Student {
  double firstQuestion = -1;
  std::string failure;
  std::vector<double> saved;  // ms a saved post took
  int failed = 0;
  std::string last;  // the last value reported saved
};

// The server machine's processes: the postmaster and its children, and any named pid.
lesson::Memory sample(const Options& o) {
  std::set<long> roots(o.pids.begin(), o.pids.end());
  long postmaster = 0;
  if (!o.data.empty()) {
    std::ifstream f(o.data + "/postmaster.pid");
    f >> postmaster;
  }
  lesson::Memory m;
  lesson::eachProcess([&](long pid, long ppid, std::istringstream&) {
    const bool server = postmaster > 0 && (pid == postmaster || ppid == postmaster);
    if (server || roots.count(pid)) lesson::addMemory(pid, m);
  });
  return m;
}

const char* kSave = "UPDATE \"123\" SET question = $1 WHERE \"ID\" = $2 RETURNING *";
const char* kBounds =
    "SELECT set_config('lock_timeout', '30000', true), "
    "set_config('statement_timeout', '32000', true)";

// One post as one pipeline: the bounds, the UPDATE, a sync. True when the row came back.
bool post(PGconn* c, const std::string& value, int id) {
  if (!PQenterPipelineMode(c)) return false;
  const std::string key = std::to_string(id);
  const char* values[] = {value.c_str(), key.c_str()};
  bool ok = PQsendQueryParams(c, kBounds, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
            PQsendQueryParams(c, kSave, 2, nullptr, values, nullptr, nullptr, 0) == 1 &&
            PQpipelineSync(c) == 1;
  bool row = false;
  // Two statements' results, each ended by a null, then the sync.
  for (int i = 0; ok && i < 3; ++i) {
    for (int turns = 0; turns < 100; ++turns) {
      Result r(PQgetResult(c));
      if (!r) break;
      const ExecStatusType s = PQresultStatus(r.get());
      if (s == PGRES_PIPELINE_SYNC) break;
      if (s == PGRES_FATAL_ERROR || s == PGRES_PIPELINE_ABORTED) ok = false;
      if (i == 1 && s == PGRES_TUPLES_OK && PQntuples(r.get()) == 1) row = true;
    }
  }
  PQexitPipelineMode(c);
  return ok && row;
}

void* runStudent(void* arg);

struct Lesson {
  Options o;
  std::vector<Student> st;
  Clock::time_point t0;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
};

struct Job {
  Lesson* lesson;
  int s;
};

void* runStudent(void* arg) {
  const Job job = *static_cast<Job*>(arg);
  Lesson& l = *job.lesson;
  Student& me = l.st[static_cast<std::size_t>(job.s)];
  ++l.ready;
  while (!l.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Conn c(PQconnectdb(l.o.conninfo.c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    me.failure = PQerrorMessage(c.get());
    return nullptr;
  }
  {
    const std::string read =
        "SELECT * FROM \"123\" WHERE \"ID\" <= " + std::to_string(l.o.rows) + " ORDER BY \"ID\"";
    Result r(PQexec(c.get(), read.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      me.failure = PQresultErrorMessage(r.get());
      return nullptr;
    }
    me.firstQuestion = ms(Clock::now() - l.t0);
  }
  lesson::Schedule when(job.s, l.o.minuteMs);
  const int id = job.s + 1;
  for (int k = 0; k < l.o.posts; ++k) {
    when.wait();
    const std::string value = lesson::postValue(job.s, k);
    const auto a = Clock::now();
    if (post(c.get(), value, id)) {
      me.saved.push_back(ms(Clock::now() - a));
      me.last = value;
    } else {
      ++me.failed;
      if (PQstatus(c.get()) != CONNECTION_OK) PQreset(c.get());
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: pooled_lesson CONNINFO --admin CONNINFO [--students N] [--posts P] "
                 "[--minute-ms M] [--rows R] [--data DIR] [--pid PID]...\n");
    return 2;
  }
  Lesson l;
  l.o.conninfo = argv[1];
  l.o.admin = argv[1];
  Options& o = l.o;
  if (!lesson::readOptions(
          argc, argv, "pooled_lesson",
          {{"--students", [&](const std::string& v) { o.students = std::stoi(v); }},
           {"--posts", [&](const std::string& v) { o.posts = std::stoi(v); }},
           {"--minute-ms", [&](const std::string& v) { o.minuteMs = std::stod(v); }},
           {"--rows", [&](const std::string& v) { o.rows = std::stoi(v); }},
           {"--admin", [&](const std::string& v) { o.admin = v; }},
           {"--data", [&](const std::string& v) { o.data = v; }},
           {"--pid", [&](const std::string& v) { o.pids.push_back(std::stol(v)); }}}))
    return 2;
  {
    Conn a(PQconnectdb(l.o.admin.c_str()));
    const std::string make = lesson::kMakeTable +
                             "INSERT INTO \"123\" SELECT i, '第' || i || '题', '甲', '乙', '丙', "
                             "'丁', 'A' FROM generate_series(1, " +
                             std::to_string(std::max(l.o.rows, l.o.students)) + ") i";
    Result r(PQexec(a.get(), make.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "pooled_lesson: %s", PQerrorMessage(a.get()));
      return 1;
    }
  }
  l.st.resize(static_cast<std::size_t>(l.o.students));
  std::vector<Job> jobs(static_cast<std::size_t>(l.o.students));
  std::vector<pthread_t> threads;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  for (int s = 0; s < l.o.students; ++s) {
    jobs[static_cast<std::size_t>(s)] = {&l, s};
    pthread_t t;
    if (pthread_create(&t, &attr, runStudent, &jobs[static_cast<std::size_t>(s)]) != 0) {
      std::fprintf(stderr, "pooled_lesson: could not start student %d\n", s);
      return 1;
    }
    threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
  while (l.ready.load() < l.o.students) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  lesson::PeakSampler sampler([&] { return sample(l.o); });
  l.t0 = Clock::now();
  l.go = true;
  for (pthread_t t : threads) pthread_join(t, nullptr);
  const double lessonS = ms(Clock::now() - l.t0) / 1000;
  const lesson::Memory peak = sampler.stop();

  std::vector<double> firsts, saves;
  int never = 0, failed = 0;
  for (const Student& s : l.st) {
    if (s.firstQuestion < 0) {
      if (never++ == 0) std::fprintf(stderr, "pooled_lesson: %s", s.failure.c_str());
      continue;
    }
    firsts.push_back(s.firstQuestion / 1000);
    saves.insert(saves.end(), s.saved.begin(), s.saved.end());
    failed += s.failed;
  }
  int lost = 0, checked = 0;
  {
    Conn a(PQconnectdb(l.o.admin.c_str()));
    Result r(PQexec(a.get(), "SELECT \"ID\", question FROM \"123\""));
    std::vector<std::string> q(static_cast<std::size_t>(std::max(l.o.rows, l.o.students)) + 1);
    for (int i = 0; i < PQntuples(r.get()); ++i)
      q[static_cast<std::size_t>(std::atoi(PQgetvalue(r.get(), i, 0)))] = PQgetvalue(r.get(), i, 1);
    for (int s = 0; s < l.o.students; ++s) {
      const Student& st = l.st[static_cast<std::size_t>(s)];
      if (st.last.empty()) continue;
      ++checked;
      if (q[static_cast<std::size_t>(s) + 1] != st.last) ++lost;
    }
  }
  lesson::printLesson(l.o.students, l.o.rows, l.o.posts, l.o.minuteMs, lessonS, firsts, never);
  lesson::printPostTimes(
      saves, "; " + std::to_string(saves.size()) + " saved, " + std::to_string(failed) + " failed");
  std::printf("checked in the table: %d students' last values, %d lost\n", checked, lost);
  std::printf("server: peak RSS %.0f MB, peak PSS %.0f MB, %d processes\n", peak.rssMb, peak.pssMb,
              peak.processes);
  return never || lost ? 1 : 0;
}
