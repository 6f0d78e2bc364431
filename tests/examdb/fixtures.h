#pragma once
// Paths of the Access fixtures and of the examdb program under test.

#include <filesystem>
#include <string>
#include <vector>

namespace examdb_test {

std::filesystem::path fixture(const std::string& relative);     // under EXAM_FIXTURES
std::vector<std::string> fixtureFiles(const std::string& dir);  // "jet3/x.mdb", sorted
std::string examdbProgram();

// A CSV field as read back: `quoted` tells an empty text ("") from a null (nothing).
struct Field {
  std::string text;
  bool quoted = false;
  bool isNull() const { return !quoted && text.empty(); }
};
using Row = std::vector<Field>;

// Parses RFC 4180 CSV (rows ending in LF or CRLF). Throws std::runtime_error on malformed
// input, such as a stray quote or an unterminated quoted field.
std::vector<Row> parseCsv(const std::string& text);

}  // namespace examdb_test
