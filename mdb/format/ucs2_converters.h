#pragma once
// The ways of turning UCS-2 into UTF-8 that the processor running this can use: the engine
// takes the first, and tests hold every one of them to the same output.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdb {

struct Ucs2Converter {
  const char* name;
  // Writes the UTF-8 of `count` little-endian units at `units` to `out`, returns its end;
  // sets `ascii` when an ASCII character was written (and may set it for text with
  // surrogates). REQUIRES: room for ucs2Utf8Capacity(2 * count) bytes at `out`.
  char* (*convert)(const std::uint8_t* units, std::size_t count, char* out, bool& ascii);
};

// Fastest first; the last is plain C++ and is always there.
std::vector<Ucs2Converter> ucs2Converters();

}  // namespace mdb
