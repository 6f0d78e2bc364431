#pragma once
// The program's words for Qt: tr_ (mdb/words.h) as a QString.

#include <QString>

#include "mdb/words.h"

namespace kit {

// The translation of `english` (UTF-8), marked for xgettext as tr_ is.
inline QString qtr_(const char* english) {
  return QString::fromUtf8(tr_(english));
}

}  // namespace kit
