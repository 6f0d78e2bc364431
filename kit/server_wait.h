#pragma once
// The window while a server keeps it waiting: it repaints, and what the student types or
// clicks meanwhile is dropped, so that a key meant for one question never lands, once the
// wait is over, in the next question's field.

#include "pgsource/connection.h"

namespace kit {

// The bounds of every server connection the components make (pgsource::Bounds by
// default: a row lock 30 s, a statement 32 s, an answer 35 s).
pgsource::Bounds serverBounds();
void setServerBounds(const pgsource::Bounds& bounds);

// Has `connection` keep the window painted and drop its input while it waits.
void waitWithWindow(pgsource::Connection& connection);

}  // namespace kit
