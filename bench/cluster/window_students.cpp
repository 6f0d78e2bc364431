// Students posting saves to the cluster through the window's own datasets (kit's
// TADOConnection and ADOQuery1 over the PostgreSQL provider, as the form opens them), and
// what each post reported, in students.py's log form so that its check counts them.
//
//   window_students CONNINFO --log FILE [--students N] [--pause S] [--tag T]
//                   [--fresh F] [--seconds S] [--stop-file F]
//
// Student s edits the question of row s again and again, a new unique text each post
// ("T-s-k"), and notes the outcome the window would show (saved, not saved, not known,
// refused) with the sentence the student read; the last F students (10) open the window
// anew for each post. The node and the server's time of a saved
// post are not known to the window; the check takes them from the bank's save log.
#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/ado.h"
#include "kit/field.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      out += b;
    } else {
      out += ch;
    }
  }
  return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_students CONNINFO --log FILE [--students N] ...\n");
    return 2;
  }
  const std::string conninfo = argv[1];
  std::string log, tag = "t", stopFile = "/nonexistent";
  int students = 30, freshCount = 10;
  double pause = 0.3, seconds = 150;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--log")
      log = v;
    else if (k == "--students")
      students = std::atoi(v.c_str());
    else if (k == "--pause")
      pause = std::atof(v.c_str());
    else if (k == "--tag")
      tag = v;
    else if (k == "--seconds")
      seconds = std::atof(v.c_str());
    else if (k == "--stop-file")
      stopFile = v;
  }
  std::FILE* out = std::fopen(log.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "window_students: cannot write %s\n", log.c_str());
    return 1;
  }
  std::mutex m;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int s = 1; s <= students; ++s) {
    threads.emplace_back([&, s] {
      const bool fresh = s > students - freshCount;
      std::unique_ptr<kit::TADOConnection> conn;
      std::unique_ptr<kit::TADOQuery> set;
      // The window's dataset opened as the form opens it, on the student's own row.
      const auto openSet = [&] {
        set.reset();
        conn = std::make_unique<kit::TADOConnection>();
        QString data = QString::fromStdString(conninfo);
        data.replace(QLatin1Char('"'), QLatin1String("\"\""));
        conn->setConnectionString(
            QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"").arg(data));
        set = std::make_unique<kit::TADOQuery>();
        set->setConnection(conn.get());
        set->setSql({QStringLiteral("select * from 123")});
        set->open();
        for (int i = 1; i < s; ++i) set->next();
      };
      // A student whose opening fails tries again each second.
      bool open = false;
      for (int tries = 0; !open && !stop && tries < 600; ++tries) {
        try {
          openSet();
          open = true;
        } catch (const std::exception&) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
      }
      for (int k = 1; open && !stop && k < 1000000; ++k) {
        const std::string value = tag + "-" + std::to_string(s) + "-" + std::to_string(k);
        const double sent = now();
        std::string outcome = "saved", kind = "saved", read;
        bool opening = fresh && k > 1;
        try {
          // A student of a new window each save, as a PC started anew would be: it looks
          // for the leader again each time.
          if (opening) openSet();
          opening = false;
          set->edit();
          set->fieldByName(QStringLiteral("question"))->setAsString(QString::fromStdString(value));
          set->post();
        } catch (const std::exception& e) {
          read = e.what();
          if (opening) {  // the window could not open: nothing was sent
            outcome = "not saved";
            kind = "not sent";
          } else if (read.find("not known") != std::string::npos) {
            outcome = "not known";
            kind = "lost";
          } else if (read.find("not saved") != std::string::npos) {
            outcome = "not saved";
            kind = "not sent";
          } else {
            outcome = "refused";
            kind = "refused";
          }
          if (set && set->active()) set->cancel();
        }
        const double done = now();
        {
          std::lock_guard<std::mutex> l(m);
          std::fprintf(out,
                       "{\"k\": \"save\", \"s\": %d, \"val\": %s, \"outcome\": %s, \"kind\": %s, "
                       "\"sent\": %.6f, \"done\": %.6f, \"node\": null, \"at\": null, "
                       "\"read\": %s}\n",
                       s, json(value).c_str(), json(outcome).c_str(), json(kind).c_str(), sent,
                       done, json(read).c_str());
          std::fflush(out);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(stopFile))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (auto& t : threads) t.join();
  std::fclose(out);
  return 0;
}
