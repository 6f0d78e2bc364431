#pragma once
// The program's own words in the user's language, with gettext: English in the source,
// each translation in po/LANG.po, installed as share/locale/LANG/LC_MESSAGES/exam-client.mo
// (po/README.md says how to mark a text and update the catalogues).
//
// A text is marked where it stands, one whole sentence or format string at a time:
//     tr_("The connection string names no database file")
//     trn_("%d row imported", "%d rows imported", n)
// Without startWords() (the tests, a library user) every text stays English.

#include <string>

namespace mdb {

// The gettext text domain of every program of the package.
inline constexpr const char* kTextDomain = "exam-client";

// Sets the locale from the environment (LANG, LC_ALL, LC_MESSAGES, LANGUAGE) and binds the
// text domain to `localeDir`; null takes $EXAM_LOCALEDIR, or else share/locale beside the
// program's bin folder. Numbers stay in the C locale's form (a '.' for the decimal point),
// as files and the engine write them.
void startWords(const char* localeDir = nullptr);

// True when a catalogue of the user's language is in use (the words are not English), so
// that libraries' own words (Qt's buttons) follow only where ours do.
bool wordsTranslated();

// A translated format filled in, printf's way, as a string:
//     words(tr_("Could not find file '%s'."), path.c_str())
__attribute__((format(printf, 1, 2))) std::string words(const char* format, ...);

}  // namespace mdb

// The translation of `english`, or `english` itself where the catalogue has none.
// Marked as a format's carrier, so that printf(tr_("%d rows"), n) is checked as printf("%d rows").
__attribute__((format_arg(1))) const char* tr_(const char* english);
// Marks a text for the catalogue without translating it, for a table made before the
// locale is set; tr_() translates the entry where it is shown.
constexpr const char* trLater_(const char* english) {
  return english;
}
// The translation for `n` of a text with singular and plural forms.
__attribute__((format_arg(1))) __attribute__((format_arg(2))) const char* trn_(const char* singular,
                                                                               const char* plural,
                                                                               unsigned long n);
