// Linked into every test program: the tests read the programs' English words, so every
// test and every program it starts runs under C.UTF-8 whatever the developer's locale, and
// a test that reads another language sets it on purpose (LANG=zh_CN.UTF-8 for its child).
#include <cstdlib>
#include <initializer_list>

namespace {

[[maybe_unused]] const bool kEnglish = [] {
  ::setenv("LANG", "C.UTF-8", 1);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) ::unsetenv(name);
  return true;
}();

}  // namespace
