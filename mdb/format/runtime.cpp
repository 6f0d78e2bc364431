#include "mdb/runtime.h"

#include <iconv.h>

#include <array>

namespace mdb {
namespace {

int g_starts = 0;  // successful starts not yet stopped; one GUI thread only

bool converterAvailable(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace

bool startRuntime() {
  // Jet 4 stores UTF-16LE; Jet 3 stores the code page of the machine that wrote it.
  static constexpr std::array<const char*, 3> kEncodings = {"UTF-16LE", "CP1252", "CP936"};
  for (const char* enc : kEncodings) {
    if (!converterAvailable("UTF-8", enc) || !converterAvailable(enc, "UTF-8")) return false;
  }
  ++g_starts;
  return true;
}

void stopRuntime() {
  if (g_starts > 0) --g_starts;
}

bool runtimeStarted() {
  return g_starts > 0;
}

}  // namespace mdb
