// A lesson over the PostgreSQL provider through the window's own datasets (kit's
// TADOConnection, ADOTable1 and ADOQuery1, opened as its form opens them): STUDENTS
// sessions start at once, each opens the question set whole (its first question is shown
// then), and then posts POSTS times at random moments, the first within a minute of its
// opening, each next 30-90 s after the last (mean 60 s), each post one of the five texts a
// student may change (question, a-d) through ADOQuery1. A minute may be compressed
// (--minute-ms). Student s edits the row at s (the bank has at least a row a student), so
// posts conflict only when something is wrong. After the lesson every post reported as
// saved is looked for in the table with its value.
//
//   server_lesson CONNINFO [--students N] [--posts P] [--minute-ms M] [--rows R]
//                 [--data DIR]... [--event-at S --event CMD] [--retry-ms R]
//                 [--admin CONNINFO] [--users PREFIX] [--setup SQL]
//
// --data names a server's data folder (repeatable): its postmaster and every child process
// are sampled every 2 s from /proc (CPU time, RSS and PSS summed). --event runs CMD by
// sh -c at S seconds after the start (a restart, a failover); the posts' failures and
// the time until saves resume are then reported; with --retry-ms a post that met a lost
// connection is tried again once R ms later, as a student saving again would. Table "123"
// is made afresh with R questions (1,000, at least STUDENTS) through --admin (CONNINFO
// when not given), then the SQL file --setup is run there (the guide's roles); with
// --users student s logs in as PREFIX<s>.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "bench/lesson.h"
#include "kit/ado.h"
#include "kit/field.h"

namespace {

using lesson::Clock;
using lesson::ms;

// ---- the server's processes, from /proc ----

class ServerWatch {
 public:
  explicit ServerWatch(std::vector<std::string> dataDirs) : dirs_(std::move(dataDirs)) {}

  lesson::Memory sample() {
    std::set<long> roots;
    for (const std::string& d : dirs_) {
      std::ifstream f(d + "/postmaster.pid");
      long pid = 0;
      if (f >> pid && pid > 0) roots.insert(pid);
    }
    lesson::Memory s;
    unsigned long long liveTicks = 0;
    if (roots.empty()) return s;
    const bool read = lesson::eachProcess([&](long pid, long ppid, std::istringstream& rest) {
      if (!roots.count(pid) && !roots.count(ppid)) return;
      std::string skip;
      for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
      unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
      rest >> utime >> stime >> cutime >> cstime;
      // A postmaster's children's time is added to its own as it reaps them: precise,
      // where a short-lived backend's own count rounds to whole ticks.
      if (roots.count(pid))
        rootTicks_[pid] = utime + stime + cutime + cstime;
      else
        liveTicks += utime + stime;
      lesson::addMemory(pid, s);
    });
    if (read) liveTicks_ = liveTicks;
    return s;
  }
  // CPU seconds of the postmasters (with their children that ended) as last sampled, and
  // of the children alive at the last sample.
  double cpuSeconds() const {
    unsigned long long t = liveTicks_;
    for (const auto& [pid, ticks] : rootTicks_) t += ticks;
    return static_cast<double>(t) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  bool any() const { return !dirs_.empty(); }

 private:
  std::vector<std::string> dirs_;
  std::map<long, unsigned long long> rootTicks_;
  unsigned long long liveTicks_ = 0;
};

// ---- a student ----

struct Post {
  double start = 0, end = 0;  // ms since the start of the lesson
  std::string kind;           // "saved", or why not
};

struct Student {
  double firstQuestion = -1;  // ms since the start
  std::string failure;        // why it never opened
  std::vector<Post> posts;
  int id = 0;  // the row's ID
  // Per column: the values the table may hold at the end (the last saved, and any save
  // after it whose outcome was not known).
  std::map<std::size_t, std::set<std::string>> allowed;
  std::map<std::size_t, std::string> lastSaved;
};

// The five texts the window shows and saves.
const std::vector<const char*> kTexts = {"question", "a", "b", "c", "d"};

// What the error box said, by its sentence (the components pass on the provider's).
std::string kindOf(const std::string& what) {
  if (what.starts_with("Row cannot be located")) return "changed by another";
  if (what.find("is not known") != std::string::npos) return "connection lost, not known";
  if (what.find("connection") != std::string::npos && what.find("not saved") != std::string::npos)
    return "connection lost, not saved";
  if (what.starts_with("Could not update; currently locked")) return "locked";
  if (what.find("does not let this login") != std::string::npos) return "read-only";
  return "other: " + what;
}

bool exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "server_lesson: %s", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: server_lesson CONNINFO [--students N] [--posts P] [--minute-ms M] "
                 "[--rows R] [--data DIR]... [--event-at S --event CMD] [--retry-ms R] "
                 "[--admin CONNINFO]\n");
    return 2;
  }
  const std::string conninfo = argv[1];
  int students = 255, posts = 5, rows = 1000, retryMs = 0;
  double minute = 60000, eventAt = -1;
  std::string event, adminInfo = conninfo, users, setup;
  std::vector<std::string> dataDirs;
  if (!lesson::readOptions(argc, argv, "server_lesson",
                           {{"--students", [&](const std::string& v) { students = std::stoi(v); }},
                            {"--posts", [&](const std::string& v) { posts = std::stoi(v); }},
                            {"--minute-ms", [&](const std::string& v) { minute = std::stod(v); }},
                            {"--rows", [&](const std::string& v) { rows = std::stoi(v); }},
                            {"--data", [&](const std::string& v) { dataDirs.push_back(v); }},
                            {"--event-at", [&](const std::string& v) { eventAt = std::stod(v); }},
                            {"--event", [&](const std::string& v) { event = v; }},
                            {"--admin", [&](const std::string& v) { adminInfo = v; }},
                            {"--retry-ms", [&](const std::string& v) { retryMs = std::stoi(v); }},
                            {"--users", [&](const std::string& v) { users = v; }},
                            {"--setup", [&](const std::string& v) { setup = v; }}}))
    return 2;

  rows = std::max(rows, students);
  PGconn* admin = PQconnectdb(adminInfo.c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "server_lesson: %s", PQerrorMessage(admin));
    return 1;
  }
  if (!exec(admin, lesson::kMakeTable +
                       "INSERT INTO \"123\" SELECT i, '第' || i || '题：下列哪一项是正确的？', "
                       "'选项甲' || i, '选项乙' || i, '选项丙' || i, '选项丁' || i, 'A' FROM "
                       "generate_series(1, " +
                       std::to_string(rows) + ") i"))
    return 1;
  if (!setup.empty()) {
    std::ifstream f(setup);
    std::stringstream sql;
    sql << f.rdbuf();
    if (!f || !exec(admin, sql.str())) return 1;
  }
  PQfinish(admin);

  std::vector<Student> st(static_cast<std::size_t>(students));
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> threads;
  threads.reserve(st.size());
  Clock::time_point t0;
  for (int s = 0; s < students; ++s) {
    threads.emplace_back([&, s] {
      Student& me = st[static_cast<std::size_t>(s)];
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return go; });
      }
      // The window's own datasets, as its form opens them: ADOTable1, then ADOQuery1, over
      // one connection; its edits go through ADOQuery1.
      const std::string mine =
          users.empty() ? conninfo : conninfo + " user=" + users + std::to_string(s);
      QString data = QString::fromStdString(mine);
      data.replace(QLatin1Char('"'), QLatin1String("\"\""));
      kit::TADOConnection conn;
      conn.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"").arg(data));
      kit::TADOTable table;
      table.setConnection(&conn);
      table.setTableName(QStringLiteral("123"));
      kit::TADOQuery set;
      set.setConnection(&conn);
      set.setSql({QStringLiteral("select * from 123")});
      try {
        table.open();
        set.open();
        me.firstQuestion = ms(Clock::now() - t0);
      } catch (const std::exception& e) {
        me.failure = e.what();
        return;
      }
      me.id = s + 1;
      lesson::Schedule when(s, minute);
      for (int k = 0; k < posts; ++k) {
        when.wait();
        // The student's own question, reached by Next as the student moves (before the first
        // post, not in the crowd at the start).
        if (k == 0)
          for (int i = 0; i < s; ++i) set.next();
        const std::size_t column = static_cast<std::size_t>(k) % kTexts.size();
        const std::string value = lesson::postValue(s, k);
        // A post that met a lost connection, tried again after --retry-ms as a student who
        // reads the error and saves again would (once); else left to the next post.
        for (int attempt = 0; attempt < 2; ++attempt) {
          if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
          Post p;
          p.start = ms(Clock::now() - t0);
          try {
            set.edit();
            set.fieldByName(QString::fromLatin1(kTexts[column]))
                ->setAsString(QString::fromStdString(value));
            set.post();
            p.kind = "saved";
            me.allowed[column] = {value};
            me.lastSaved[column] = value;
          } catch (const std::exception& e) {
            p.kind = kindOf(e.what());
            static std::atomic<int> told{0};
            if (p.kind.rfind("other", 0) == 0 && told++ == 0)
              std::fprintf(stderr, "server_lesson: a post: %s\n", e.what());
            if (p.kind == "connection lost, not known") me.allowed[column].insert(value);
            set.cancel();  // the next post writes its own column only
          }
          p.end = ms(Clock::now() - t0);
          me.posts.push_back(p);
          if (retryMs <= 0 || p.kind.rfind("connection lost", 0) != 0) break;
        }
      }
    });
  }

  ServerWatch watch(dataDirs);
  watch.sample();
  const double cpuBefore = watch.cpuSeconds();
  lesson::PeakSampler sampler([&] { return watch.sample(); });
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
    t0 = Clock::now();
  }
  cv.notify_all();
  std::thread eventThread;
  double eventMs = -1;
  if (eventAt >= 0 && !event.empty())
    eventThread = std::thread([&] {
      std::this_thread::sleep_until(t0 +
                                    std::chrono::milliseconds(static_cast<long>(eventAt * 1000)));
      eventMs = ms(Clock::now() - t0);
      std::fprintf(stderr, "server_lesson: at %.1f s: %s\n", eventMs / 1000, event.c_str());
      const int rc = std::system(event.c_str());
      std::fprintf(stderr, "server_lesson: done at %.1f s (exit %d)\n",
                   ms(Clock::now() - t0) / 1000, rc);
    });
  for (std::thread& t : threads) t.join();
  const double lessonMs = ms(Clock::now() - t0);
  if (eventThread.joinable()) eventThread.join();
  const lesson::Memory peak = sampler.stop();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the sessions' backends end
  watch.sample();
  const double cpu = watch.cpuSeconds() - cpuBefore;

  // ---- the figures ----
  std::vector<double> opens, postTimes;
  std::map<std::string, int> kinds;
  int failedOpen = 0;
  double firstSavedAfter = -1, lastFailedAfter = -1, lastLaterFailure = -1;
  // Failed posts after the event: a student's first post after it, or a later one.
  int failedFirstAfter = 0, failedLaterAfter = 0;
  for (const Student& s : st) {
    if (s.firstQuestion < 0) {
      if (failedOpen++ == 0) std::fprintf(stderr, "server_lesson: %s\n", s.failure.c_str());
      continue;
    }
    opens.push_back(s.firstQuestion / 1000);
    bool firstAfter = true;
    for (const Post& p : s.posts) {
      if (eventMs >= 0 && p.start >= eventMs) {
        if (p.kind != "saved" && firstAfter) ++failedFirstAfter;
        if (p.kind != "saved" && !firstAfter) {
          ++failedLaterAfter;
          lastLaterFailure = std::max(lastLaterFailure, p.end);
        }
        firstAfter = false;
      }
      ++kinds[p.kind];
      if (p.kind == "saved") postTimes.push_back(p.end - p.start);
      if (eventMs >= 0 && p.start >= eventMs && p.kind == "saved" &&
          (firstSavedAfter < 0 || p.end < firstSavedAfter))
        firstSavedAfter = p.end;
      if (eventMs >= 0 && p.kind != "saved" && p.end >= eventMs)
        lastFailedAfter = std::max(lastFailedAfter, p.end);
    }
  }

  // The saves over a new connection: each student's first saved post after a post of its
  // failed with the event.
  double firstReconnected = -1, lastReconnected = -1;
  int neverAgain = 0;
  for (const Student& s : st) {
    bool failed = false, again = false;
    for (const Post& p : s.posts) {
      if (eventMs >= 0 && p.end >= eventMs && p.kind != "saved") failed = true;
      if (failed && !again && p.kind == "saved") {
        again = true;
        if (firstReconnected < 0 || p.end < firstReconnected) firstReconnected = p.end;
        lastReconnected = std::max(lastReconnected, p.end);
      }
    }
    if (failed && !again) ++neverAgain;
  }

  // Every save reported as saved, looked for in the table.
  int lost = 0, unsavedFound = 0, checked = 0;
  PGconn* check = PQconnectdb(adminInfo.c_str());
  PGresult* r = PQexec(check, "SELECT \"ID\", question, a, b, c, d FROM \"123\"");
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "server_lesson: the table could not be read back: %s",
                 PQerrorMessage(check));
    return 1;
  }
  std::map<int, std::vector<std::string>> table;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> v;
    for (int c = 1; c <= 5; ++c) v.push_back(PQgetisnull(r, i, c) ? "" : PQgetvalue(r, i, c));
    table[std::atoi(PQgetvalue(r, i, 0))] = v;
  }
  PQclear(r);
  PQfinish(check);
  for (const Student& s : st) {
    for (const auto& [column, values] : s.allowed) {
      const std::size_t c = column;  // question, a, b, c, d
      const auto row = table.find(s.id);
      const std::string held = row == table.end() ? "<no row>" : row->second[c];
      const bool known = s.lastSaved.count(column) > 0;
      if (known) ++checked;
      if (values.count(held)) continue;
      if (known) {
        if (lost++ < 5)
          std::fprintf(stderr, "server_lesson: lost: row %d column %zu holds '%s', saved '%s'\n",
                       s.id, c, held.c_str(), s.lastSaved.at(column).c_str());
      } else if (held.find("学生") == 0) {
        ++unsavedFound;  // a save reported as not saved is in the table
      }
    }
  }

  lesson::printLesson(students, rows, posts, minute, lessonMs / 1000, opens, failedOpen);
  lesson::printPostTimes(postTimes);
  std::printf("posts:");
  for (const auto& [k, n] : kinds) std::printf(" %s %d;", k.c_str(), n);
  std::printf("\nchecked in the table: %d saves' last values, %d lost, %d unsaved found\n", checked,
              lost, unsavedFound);
  if (watch.any())
    std::printf(
        "server: CPU %.1f s (%.2f cores over the lesson), peak RSS %.0f MB, peak PSS %.0f "
        "MB, %d processes\n",
        cpu, cpu * 1000 / lessonMs, peak.rssMb, peak.pssMb, peak.processes);
  if (eventMs >= 0)
    std::printf(
        "event at %.1f s: first save after it %.1f s later, last failed post %.1f s "
        "later\n",
        eventMs / 1000, firstSavedAfter < 0 ? -1 : (firstSavedAfter - eventMs) / 1000,
        lastFailedAfter < 0 ? 0 : (lastFailedAfter - eventMs) / 1000);
  if (eventMs >= 0)
    std::printf(
        "posts failed after the event: %d as the student's first post after it, %d "
        "later (the last %.1f s after the event)\n",
        failedFirstAfter, failedLaterAfter,
        lastLaterFailure < 0 ? 0 : (lastLaterFailure - eventMs) / 1000);
  if (eventMs >= 0)
    std::printf(
        "saves over a new connection: the first %.1f s after the event; every student "
        "whose post failed saved again by %.1f s after it (%d had no post left)\n",
        firstReconnected < 0 ? -1 : (firstReconnected - eventMs) / 1000,
        lastReconnected < 0 ? -1 : (lastReconnected - eventMs) / 1000, neverAgain);
  return failedOpen || lost ? 1 : 0;
}
