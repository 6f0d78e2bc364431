#include "mdb/words.h"

#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace mdb {

void startWords(const char* localeDir) {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  std::string dir;
  if (localeDir) {
    dir = localeDir;
  } else if (const char* env = std::getenv("EXAM_LOCALEDIR"); env && *env) {
    dir = env;
  } else {
    // bin/PROGRAM -> share/locale: /usr/bin/exam finds /usr/share/locale.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    dir = ec ? std::string("/usr/share/locale")
             : (self.parent_path().parent_path() / "share" / "locale").string();
  }
  bindtextdomain(kTextDomain, dir.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

bool wordsTranslated() {
  // The empty text's translation is the catalogue's header: there only when one is loaded.
  const char* header = dgettext(kTextDomain, "");
  return header && *header;
}

std::string words(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

}  // namespace mdb

const char* tr_(const char* english) {
  return dgettext(mdb::kTextDomain, english);
}

const char* trn_(const char* singular, const char* plural, unsigned long n) {
  return dngettext(mdb::kTextDomain, singular, plural, n);
}
