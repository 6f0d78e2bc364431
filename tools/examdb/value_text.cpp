#include "tools/examdb/value_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace examdb {

void appendValueText(std::string& out, mdb::Kind kind, const mdb::Value& value) {
  // A widened float prints as the float it was; anything else keeps its double form.
  const double* d = value.as<double>();
  if (d && kind == mdb::Kind::Single && !(std::fabs(*d) > FLT_MAX)) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, static_cast<float>(*d));
    out.append(text, result.ptr);
    return;
  }
  value.appendText(out);
}

double jetDayNumber(int y, int m, int d) {
  // Days from civil (Howard Hinnant's algorithm), then shifted to the 1899-12-30 epoch.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(era * 146097 + doe - 719468) + 25569.0;
}

}  // namespace examdb
