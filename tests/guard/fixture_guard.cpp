// Linked into every test program: a test that leaves, makes or changes anything in the
// fixture folders fails, naming what. Fixtures are read in place by every suite, so one
// test writing beside them (a journal, a copy made in the wrong folder) would change what
// the others read, and fails for a user who does not own the files.
//
// A folder's own modification time changes when a file is made or removed in it, so a
// file that came and went within the test is caught too.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

struct Entry {
  fs::file_type type = fs::file_type::none;
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

Listing listing(const fs::path& root) {
  Listing out;
  std::error_code ec;
  auto add = [&](const fs::path& p) {
    Entry e;
    e.type = fs::symlink_status(p, ec).type();
    if (e.type == fs::file_type::regular) e.size = fs::file_size(p, ec);
    e.modified = fs::last_write_time(p, ec);
    out[p.string()] = e;
  };
  if (!fs::exists(root, ec)) return out;
  add(root);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    add(it->path());
  return out;
}

class FixtureGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = snapshot(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const Listing after = snapshot();
    if (after == before_) return;
    std::ostringstream what;
    for (const auto& [path, entry] : after) {
      auto was = before_.find(path);
      if (was == before_.end())
        what << "\n  made: " << path;
      else if (!(was->second == entry))
        what << "\n  changed: " << path
             << (entry.type == fs::file_type::directory ? " (a file was made or removed in it)"
                                                        : "");
    }
    for (const auto& [path, entry] : before_)
      if (!after.count(path)) what << "\n  removed: " << path;
    ADD_FAILURE() << "the test wrote in a fixture folder (copy a fixture to a temporary "
                     "folder before writing):"
                  << what.str();
  }

 private:
  static Listing snapshot() {
    Listing all;
    for (const char* root : {EXAM_FIXTURE_DIRS}) all.merge(listing(root));
    return all;
  }
  Listing before_;
};

// Registered before main runs; gtest owns its listeners.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(
      std::make_unique<FixtureGuard>().release());
  return true;
}();

}  // namespace
