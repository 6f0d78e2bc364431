#pragma once
// The engine's per-process runtime. The program starts it on its GUI thread before any
// database is opened and stops it after every database object is gone; stop only when
// start succeeded.

namespace mdb {

// Checks that the text converters the engine relies on (UTF-16LE and the single- and
// double-byte code pages of Jet 3 files, to and from UTF-8) are available. Returns false
// when one is missing; the runtime then counts as not started.
bool startRuntime();

// REQUIRES: a matching startRuntime() returned true.
void stopRuntime();

// True between a successful startRuntime() and its stopRuntime() (nested starts count).
bool runtimeStarted();

}  // namespace mdb
