/*
 * Finds test data and the program under test through paths compiled in as macros, reads exported
 * CSV back into fields, and gives a test its own scratch folder. Names from fixtureFiles() are
 * relative: fixture() turns one into a checked path, and fixtureStem() turns the same name into
 * part of a test name. Problems with fixtures or CSV surface as exceptions, so a test stops with a
 * message instead of comparing wrong data.
 */
#include "tests/examdb/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/fixtures/fixture_file.h"

namespace examdb_test {

std::filesystem::path fixturePath(const std::string& relative) {
  return (std::filesystem::path(EXAM_FIXTURES) / relative).lexically_normal();
}

std::filesystem::path fixture(const std::string& relative) {
  return test_fixtures::requireReadable(fixturePath(relative));
}

std::vector<std::string> fixtureFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fixturePath(dir), ec))
    if (entry.is_regular_file() &&
        (entry.path().extension() == ".mdb" || entry.path().extension() == ".accdb"))
      files.push_back(dir + "/" + entry.path().filename().string());
  // Directory order is unspecified; sorting keeps the order of generated tests stable.
  std::sort(files.begin(), files.end());
  if (files.empty()) files.push_back(dir + "/*.mdb");
  return files;
}

std::string fixtureStem(const std::string& file) {
  const std::filesystem::path path(file);
  if (path.stem() == "*") return path.parent_path().string() + "_missing";
  return path.stem().string();
}

std::string examdbProgram() {
  return EXAMDB_PROGRAM;
}

std::vector<Row> parseCsv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  Field field;
  std::size_t i = 0;
  // Moving a Field only copies its `quoted` flag, so without the reset the field after a quoted
  // one would start out quoted.
  const auto endField = [&] {
    row.push_back(std::move(field));
    field = Field{};
  };
  while (i < text.size()) {
    // A quote opens a quoted field only at the field's start. Inside, a doubled quote stands for
    // one: "say ""hi""" reads as say "hi", and commas and line ends are plain text.
    if (text[i] == '"' && field.text.empty() && !field.quoted) {
      field.quoted = true;
      for (++i;; ++i) {
        if (i >= text.size()) throw std::runtime_error("unterminated quoted field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.text.push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          field.text.push_back(text[i]);
        }
      }
      // This only peeks: the separator is left for the next pass, which ends the field.
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
        throw std::runtime_error("text after a closing quote");
      continue;
    }
    const char c = text[i++];
    if (c == ',') {
      endField();
    } else if (c == '\n' || (c == '\r' && i < text.size() && text[i] == '\n')) {
      if (c == '\r') ++i;
      endField();
      rows.push_back(std::move(row));
      row.clear();
    } else if (c == '"' || field.quoted) {
      throw std::runtime_error("stray quote in a field");
    } else {
      field.text.push_back(c);
    }
  }
  // Handles a last row without a line end. After a final newline all three conditions are false,
  // so no empty row is added; `quoted` catches a last field that is just "".
  if (!row.empty() || !field.text.empty() || field.quoted) {
    endField();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string sheetFixture(const std::string& name) {
  const std::string path = std::string(EXAM_SHEET_FIXTURES) + "/" + name;
  if (!std::filesystem::is_regular_file(path))
    throw std::runtime_error("Spreadsheet fixture '" + path + "' is missing; see its README.md.");
  return path;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Scratch::Scratch() {
  static int n = 0;
  path_ = std::filesystem::temp_directory_path() /
          ("examdb-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(path_);
}

Scratch::~Scratch() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Scratch::write(const std::string& name, const std::string& bytes) const {
  const std::string p = *this / name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace examdb_test
