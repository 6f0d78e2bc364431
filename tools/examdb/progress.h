#pragma once
// A progress bar on standard error while a long import or export runs, shown only when
// standard error is a terminal.

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "mdb/words.h"

namespace examdb {

class Progress {
 public:
  // `doing` names the work ("importing"); `total` is what done() counts up to.
  Progress(const char* doing, std::uint64_t total)
      : doing_(doing), total_(total), on_(total > 0 && ::isatty(2)) {}
  void show(std::uint64_t done, std::size_t rows) {
    if (!on_) return;
    int pct = static_cast<int>((done < total_ ? done : total_) * 100 / total_);
    if (pct == last_) return;
    last_ = pct;
    int bar = pct * 30 / 100;
    std::fputc('\r', stderr);
    std::fprintf(stderr, trn_("%s [%.*s%*s] %3d%% %zu row", "%s [%.*s%*s] %3d%% %zu rows", rows),
                 doing_, bar, "##############################", 30 - bar, "", pct, rows);
    std::fflush(stderr);
  }
  void done() {
    if (on_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  const char* doing_;
  std::uint64_t total_;
  bool on_;
  int last_ = -1;
};

}  // namespace examdb
