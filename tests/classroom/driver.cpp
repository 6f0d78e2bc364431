// A student's client as the classroom rig runs it: opens the bank, takes the question
// set's snapshot through the same engine calls as the window's data module
// (Database::open, openQuery, the recordset's checked update and its append), then posts
// at an even pace. Every post carries a token of its own and is reported on one line
// only once the engine has returned, so a line "SAVED" is a promise the bank must keep:
//   OPENED <writer> <ms to the first question>
//   BEGIN <token>                       (the engine is about to be called)
//   SAVED update|append <token> <ID or -> <ms>
//   REFUSED update|append|open <token> <ms> <the message as the window would show it>
//   DONE <writer>
// Updates go to rows of their own (ID first, first+stride, ...) and set two columns to
// the token, appends set every text column to it, so a write half done shows as columns
// that disagree.
// With --mark CMD the driver runs `CMD open-begin`, `CMD open-end`, `CMD post-begin` and
// `CMD post-end` around its opening and its first post (`post2-begin` ... for the second,
// and so on) and waits for it, so a capture of the wire can tell them apart
// (tests/classroom/classroom/wire.py).
// With --jitter-ms J a post comes at a random moment instead: the first within the first
// interval, each next one INTERVAL-J to INTERVAL+J after the last, drawn from --seed, so
// a class of writers posts spread out, as students do, and a lesson can be run again.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mdb/database.h"
#include "mdb/error.h"
#include "mdb/recordset.h"
#include "mdb/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string bank, writer = "w", mark;
  long firstRow = 1, stride = 1, count = 0, intervalMs = 500, appendEvery = 4;
  long jitterMs = 0, seed = 1;
};

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One write(2) per line: lines of several writers sharing a serial port stay whole.
void say(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

int usage() {
  std::fprintf(stderr,
               "usage: classroom_driver open BANK [--writer NAME]\n"
               "       classroom_driver post BANK --writer NAME --first-row N --stride S\n"
               "                        --count C [--interval-ms MS] [--append-every K]\n"
               "                        [--jitter-ms J --seed N]\n"
               "       (either takes --mark CMD: CMD WORD run at each phase's start and end)\n");
  return 2;
}

bool parse(int argc, char** argv, Options& o) {
  if (argc < 3) return false;
  o.bank = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--writer")
      o.writer = v;
    else if (k == "--first-row")
      o.firstRow = std::atol(v);
    else if (k == "--stride")
      o.stride = std::atol(v);
    else if (k == "--count")
      o.count = std::atol(v);
    else if (k == "--interval-ms")
      o.intervalMs = std::atol(v);
    else if (k == "--append-every")
      o.appendEvery = std::atol(v);
    else if (k == "--mark")
      o.mark = v;
    else if (k == "--jitter-ms")
      o.jitterMs = std::atol(v);
    else if (k == "--seed")
      o.seed = std::atol(v);
    else
      return false;
  }
  return (argc - 3) % 2 == 0 && o.stride > 0 && o.firstRow > 0 && o.jitterMs >= 0 &&
         o.jitterMs <= o.intervalMs;
}

// Outside the timed calls, so the times reported stay those of the engine alone.
void mark(const Options& o, const char* word) {
  if (o.mark.empty()) return;
  const std::string command = o.mark + " " + word;
  if (std::system(command.c_str()) != 0) say("MARKFAILED " + std::string(word));
}

struct Client {
  std::shared_ptr<mdb::Database> db;
  std::unique_ptr<mdb::Recordset> rs;
  std::size_t id = 0, question = 0;
  std::vector<std::size_t> text;  // question, a..d, answer
};

// Opening as the window does: the database, then the question set, then the first
// question's text on screen.
Client openClient(const Options& o) {
  Client c;
  c.db = mdb::Database::open(o.bank);
  c.rs = c.db->openQuery("select * from 123");
  auto col = [&](const char* name) {
    const int i = c.rs->findColumn(name);
    if (i < 0) throw mdb::Error(std::string("The bank has no column ") + name + ".");
    return static_cast<std::size_t>(i);
  };
  c.id = col("ID");
  c.question = col("question");
  for (const char* name : {"question", "a", "b", "c", "d", "answer"}) c.text.push_back(col(name));
  c.rs->moveFirst();
  if (!c.rs->eof()) (void)c.rs->value(c.question).toText();
  return c;
}

// A refused opening is shown to the student, who starts the program again a little later;
// the fifth refusal in a row ends the client.
Client openAsAStudentWould(const Options& o) {
  mark(o, "open-begin");
  for (int attempt = 1;; ++attempt) {
    const auto started = Clock::now();
    try {
      Client c = openClient(o);
      say("OPENED " + o.writer + " " + std::to_string(msSince(started)));
      mark(o, "open-end");
      return c;
    } catch (const mdb::Error& e) {
      if (attempt == 5) throw;
      say("REFUSED open " + o.writer + "-open" + std::to_string(attempt) + " " +
          std::to_string(msSince(started)) + " " + oneLine(e.what()));
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
}

int post(const Options& o) {
  Client c = openAsAStudentWould(o);
  std::map<std::int64_t, mdb::Bookmark> rows;
  for (c.rs->moveFirst(); !c.rs->eof(); c.rs->moveNext()) {
    const mdb::Value id = c.rs->value(c.id);
    if (const auto* n = id.as<std::int64_t>()) rows[*n] = c.rs->bookmark();
  }
  long nextRow = o.firstRow;
  std::mt19937 random(static_cast<std::mt19937::result_type>(o.seed));
  auto pause = [&](long i) {
    if (o.jitterMs == 0) return o.intervalMs;
    if (i == 0) return std::uniform_int_distribution<long>(0, o.intervalMs)(random);
    return std::uniform_int_distribution<long>(o.intervalMs - o.jitterMs,
                                               o.intervalMs + o.jitterMs)(random);
  };
  for (long i = 0; i < o.count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(i)));
    char token[96];
    std::snprintf(token, sizeof token, "%s-%04ld", o.writer.c_str(), i);
    const bool append = o.appendEvery > 0 && (i + 1) % o.appendEvery == 0;
    std::string where = "-";
    say(std::string("BEGIN ") + token);
    // The first post, and the next ones, which read first what the last one read.
    const std::string phase = i == 0 ? "post" : "post" + std::to_string(i + 1);
    mark(o, (phase + "-begin").c_str());
    const auto t = Clock::now();
    try {
      if (append) {
        std::vector<mdb::Assignment> set;
        for (std::size_t k = 0; k + 1 < c.text.size(); ++k) set.push_back({c.text[k], token});
        set.push_back({c.text.back(), "A"});
        c.rs->append(set);
      } else {
        const long id = nextRow;
        nextRow += o.stride;
        auto at = rows.find(id);
        if (at == rows.end())
          throw mdb::Error("The bank has no question " + std::to_string(id) + ".");
        where = std::to_string(id);
        c.rs->moveTo(at->second);
        c.rs->update({{c.text[3], token}, {c.text[4], token}});
      }
      say(std::string("SAVED ") + (append ? "append " : "update ") + token + " " + where + " " +
          std::to_string(msSince(t)));
    } catch (const std::exception& e) {
      say(std::string("REFUSED ") + (append ? "append " : "update ") + token + " " +
          std::to_string(msSince(t)) + " " + oneLine(e.what()));
    }
    mark(o, (phase + "-end").c_str());
  }
  say("DONE " + o.writer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Options o;
  if (!parse(argc, argv, o)) return usage();
  if (!mdb::startRuntime()) {
    std::fprintf(stderr, "classroom_driver: the system lacks a text converter (iconv)\n");
    return 1;
  }
  int rc = 1;
  try {
    const std::string command = argv[1];
    if (command == "open") {
      openAsAStudentWould(o);
      say("DONE " + o.writer);
      rc = 0;
    } else if (command == "post") {
      rc = post(o);
    } else {
      rc = usage();
    }
  } catch (const std::exception& e) {
    say("FAILED " + o.writer + " " + oneLine(e.what()));
  }
  mdb::stopRuntime();
  return rc;
}
