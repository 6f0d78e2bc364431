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

}  // namespace examdb
