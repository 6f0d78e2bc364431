#pragma once
// Paths of the Access fixtures and of the examdb program under test.

#include <filesystem>
#include <string>
#include <vector>

namespace examdb_test {

// The fixture `relative` under EXAM_FIXTURES. Throws std::runtime_error naming the file
// when it is missing or cannot be read, which fails the calling test with that message.
std::filesystem::path fixture(const std::string& relative);
std::filesystem::path fixturePath(const std::string& relative);  // the same, unchecked
// The files in fixture folder `dir` as "jet3/x.mdb", sorted. Never empty: a missing or
// empty folder gives the one entry "dir/*.mdb", which fixture() then refuses by name, so
// the tests made from the list fail rather than vanish.
std::vector<std::string> fixtureFiles(const std::string& dir);
// A test name's part for a file from fixtureFiles(): its stem ("testV2000"), or for the
// stand-in of a missing folder the folder's name ("jet3_missing").
std::string fixtureStem(const std::string& file);
std::string examdbProgram();
// The spreadsheet fixture `name` under tests/fixtures/sheets. Throws std::runtime_error
// naming it when it is missing.
std::string sheetFixture(const std::string& name);

// The bytes of the file at `path`; empty when it cannot be read.
std::string readBytes(const std::string& path);

// A fresh folder for one test's files, removed with everything in it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to the file `name` here; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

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
