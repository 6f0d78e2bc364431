// A lesson over the PostgreSQL provider: CLIENTS sessions at once, each opening the
// question set whole (as the program does at start) and then saving SAVES questions, each
// a change to a row chosen at random, with a pause between saves. Prints the time to open
// (median, slowest), the time of a save (median, 95th percentile, slowest) and how many
// saves the server refused as another session's change.
//
//   server_lesson CONNINFO [CLIENTS [SAVES [ROWS]]]     (defaults 255 5 1000)
//
// The table "123" of CONNINFO's first schema is made afresh with ROWS questions.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/pg.h"
#include "mdb/error.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: server_lesson CONNINFO [CLIENTS [SAVES [ROWS]]]\n");
    return 2;
  }
  const std::string conninfo = argv[1];
  const int clients = argc > 2 ? std::stoi(argv[2]) : 255;
  const int saves = argc > 3 ? std::stoi(argv[3]) : 5;
  const int rows = argc > 4 ? std::stoi(argv[4]) : 1000;

  PGconn* admin = PQconnectdb(conninfo.c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "server_lesson: %s", PQerrorMessage(admin));
    return 1;
  }
  const std::string make =
      "DROP TABLE IF EXISTS \"123\"; CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, question "
      "varchar(255), a varchar(255), b varchar(255), c varchar(255), d varchar(255), answer "
      "varchar(255)); INSERT INTO \"123\" SELECT i, '第' || i || '题：下列哪一项是正确的？', "
      "'选项甲' || i, '选项乙' || i, '选项丙' || i, '选项丁' || i, 'A' FROM generate_series(1, " +
      std::to_string(rows) + ") i";
  PGresult* r = PQexec(admin, make.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "server_lesson: %s", PQresultErrorMessage(r));
    return 1;
  }
  PQclear(r);
  PQfinish(admin);

  std::vector<std::vector<double>> opens(clients), times(clients);
  std::atomic<int> refused{0}, failed{0};
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c));
      try {
        const auto start = Clock::now();
        auto db = kit::ServerDatabase::open(conninfo);
        auto set = db->openQuery("select * from 123\r\n");
        opens[c].push_back(ms(Clock::now() - start));
        const auto question = static_cast<std::size_t>(set->findColumn("question"));
        for (int s = 0; s < saves; ++s) {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
          set->moveTo(static_cast<mdb::Bookmark>(random() % set->size()));
          const auto before = Clock::now();
          try {
            set->update({{question, mdb::Value("第" + std::to_string(c) + "号机改的")}});
          } catch (const mdb::Error& e) {
            if (e.kind() != mdb::ErrorKind::Changed) throw;
            ++refused;
          }
          times[c].push_back(ms(Clock::now() - before));
        }
      } catch (const std::exception& e) {
        if (failed++ == 0) std::fprintf(stderr, "server_lesson: %s\n", e.what());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> open, save;
  for (int c = 0; c < clients; ++c) {
    open.insert(open.end(), opens[c].begin(), opens[c].end());
    save.insert(save.end(), times[c].begin(), times[c].end());
  }
  std::printf("%d sessions, %d rows, %zu saves in %.1f s; %d sessions failed\n", clients, rows,
              save.size(), ms(Clock::now() - t0) / 1000, failed.load());
  std::printf("open: median %.0f ms, slowest %.0f ms\n", at(open, 0.5), at(open, 1.0));
  std::printf("save: median %.1f ms, 95%% %.1f ms, slowest %.1f ms; %d refused as changed\n",
              at(save, 0.5), at(save, 0.95), at(save, 1.0), refused.load());
  return failed ? 1 : 0;
}
