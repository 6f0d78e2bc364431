#include "mdb/format/codec.h"
#include "mdb/format/ucs2_converters.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "mdb/error.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace mdb {

void putUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Feeds UTF-16 code units one at a time, joining surrogate pairs.
struct Utf16Sink {
  std::string& out;
  std::uint32_t high = 0;
  void unit(std::uint16_t u) {
    if (high != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        putUtf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), out);
        high = 0;
        return;
      }
      putUtf8(0xFFFD, out);
      high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      putUtf8(0xFFFD, out);
    } else {
      putUtf8(u, out);
    }
  }
  void finish() {
    if (high != 0) putUtf8(0xFFFD, out);
    high = 0;
  }
};

}  // namespace

std::uint32_t readCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return kMalformed;
  }
  std::uint32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kMalformed;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kMalformed;
  return cp;
}

namespace {

// As readCodePoint, with U+FFFD for what is malformed.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
  std::uint32_t cp = readCodePoint(s, i);
  return cp == kMalformed ? 0xFFFD : cp;
}

template <class F>
void forEachUtf16(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      f(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      f(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      f(static_cast<std::uint16_t>(cp));
    }
  }
}

}  // namespace

// Writes UTF-8 for UTF-16 units from `units` (read through `unit(i)`) into `p`, joining
// surrogate pairs; returns the end. REQUIRES: room for 3 bytes a unit.
template <class Unit>
char* writeUtf8(std::size_t n, Unit unit, char* p) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u = unit(i);
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (u >= 0xD800 && u <= 0xDFFF) {
        std::uint32_t next = i + 1 < n ? unit(i + 1) : 0;
        if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
          std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
          *p++ = static_cast<char>(0xF0 | (cp >> 18));
          *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *p++ = static_cast<char>(0x80 | (cp & 0x3F));
          ++i;
          continue;
        }
        u = 0xFFFD;  // a lone surrogate
      }
      *p++ = static_cast<char>(0xE0 | (u >> 12));
      *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Byte k of 24 output bytes for 8 units that each take 3 bytes: unit k / 3, byte k % 3.
// From b01 (16-bit lanes: first byte | second << 8) and b2 (the third bytes, packed).
struct Ucs2Masks {
  alignas(16) std::int8_t firstTwo[2][16];
  alignas(16) std::int8_t third[2][16];
};
constexpr Ucs2Masks makeUcs2Masks() {
  Ucs2Masks m{};
  for (int half = 0; half < 2; ++half)
    for (int j = 0; j < 16; ++j) {
      const int k = half * 16 + j, unit = k / 3, r = k % 3;
      const bool used = k < 24;
      m.firstTwo[half][j] = static_cast<std::int8_t>(used && r < 2 ? 2 * unit + r : -128);
      m.third[half][j] = static_cast<std::int8_t>(used && r == 2 ? unit : -128);
    }
  return m;
}
constexpr Ucs2Masks kUcs2Masks = makeUcs2Masks();

// Writes the UTF-8 of 8 units that each take 3 bytes: 24 bytes, or with `eight` false the
// first 16, which hold the 12 of the first 4 units. a0..c1: kUcs2Masks, loaded.
__attribute__((target("ssse3"), always_inline)) inline void writeThree(__m128i u, char* to,
                                                                       bool eight, __m128i a0,
                                                                       __m128i a1, __m128i c0,
                                                                       __m128i c1) {
  const __m128i six = _mm_set1_epi16(0x3F), lead = _mm_set1_epi16(0xE0),
                cont = _mm_set1_epi16(0x80);
  const __m128i b0 = _mm_or_si128(_mm_srli_epi16(u, 12), lead);
  const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), six), cont);
  const __m128i b2 = _mm_or_si128(_mm_and_si128(u, six), cont);
  const __m128i b01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
  const __m128i b22 = _mm_packus_epi16(b2, b2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_or_si128(_mm_shuffle_epi8(b01, a0), _mm_shuffle_epi8(b22, c0)));
  if (eight)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16),
                     _mm_or_si128(_mm_shuffle_epi8(b01, a1), _mm_shuffle_epi8(b22, c1)));
}

// Converts whole blocks of 8 units, then one of 4, while every unit of a block lies in
// U+0800..U+FFFF and is no surrogate (CJK text); returns the units converted. A last part
// shorter than a block is converted as the block that ends with it, overlapping units
// already converted here, whose bytes it writes again unchanged. Writes 24 bytes a block
// of 8, and 16 (12 kept) a block of 4. REQUIRES: room for 4 bytes more.
__attribute__((target("ssse3"), always_inline)) inline std::size_t ucs2Blocks3(
    const std::uint8_t* b, std::size_t n, char*& p) {
  const __m128i below800 = _mm_set1_epi16(0x07FF), surrogateMask = _mm_set1_epi16(-2048),
                surrogate = _mm_set1_epi16(-10240);
  const auto* m = &kUcs2Masks;
  const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m->firstTwo[0])),
                a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m->firstTwo[1])),
                c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m->third[0])),
                c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m->third[1]));
  // Whether every unit of `u` (all 8 lanes, or the low 4 with `lanes` = 0xFF) takes 3 bytes.
  auto threeBytes = [&](__m128i u, int lanes) {
    const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(u, below800), _mm_setzero_si128());
    const __m128i sur = _mm_cmpeq_epi16(_mm_and_si128(u, surrogateMask), surrogate);
    return (_mm_movemask_epi8(_mm_or_si128(small, sur)) & lanes) == 0;
  };
  auto load8 = [b](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * at));
  };
  auto load4 = [b](std::size_t at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 2 * at));
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i u = load8(i);
    if (!threeBytes(u, 0xFFFF)) return i;
    writeThree(u, p, true, a0, a1, c0, c1);
    p += 24;
  }
  if (i == n) return i;
  if (i >= 8) {  // the last 1-7 units, as the block of 8 that ends with them
    const __m128i u = load8(n - 8);
    if (!threeBytes(u, 0xFFFF)) return i;
    writeThree(u, p - 3 * (i - (n - 8)), true, a0, a1, c0, c1);
    p += 3 * (n - i);
    return n;
  }
  // Fewer than 8 units: a block of 4, and the last 1-3 as the block of 4 that ends with them.
  if (n < 4) return 0;
  const __m128i u = load4(0);
  if (!threeBytes(u, 0xFF)) return 0;
  writeThree(u, p, false, a0, a1, c0, c1);
  p += 12;
  if (n == 4) return 4;
  const __m128i v = load4(n - 4);
  if (!threeBytes(v, 0xFF)) return 4;
  writeThree(v, p - 3 * (8 - n), false, a0, a1, c0, c1);
  p += 3 * (n - 4);
  return n;
}

}  // namespace
#endif

namespace {

// Converts units i.. of `b` one by one up to `stop` (at most n), or on a surrogate the
// rest of the text in the general form; returns where it stopped. `low` is set by an
// ASCII unit (and by the general form, which is not looked at).
__attribute__((always_inline)) inline std::size_t ucs2Units(const std::uint8_t* b, std::size_t i,
                                                            std::size_t stop, std::size_t n,
                                                            char*& p, bool& low) {
  for (; i < stop; ++i) {
    const std::uint32_t u = b[2 * i] | (std::uint32_t{b[2 * i + 1]} << 8);
    if (u < 0x80) {
      low = true;
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u - 0xD800 >= 0x800) {  // not a surrogate
      if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t v =
            0x8080E0u | (u >> 12) | (((u >> 6) & 0x3F) << 8) | ((u & 0x3F) << 16);
        std::memcpy(p, &v, 4);
      } else {
        p[0] = static_cast<char>(0xE0 | (u >> 12));
        p[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (u & 0x3F));
      }
      p += 3;
    } else {  // surrogates: the general form for the rest
      low = true;
      p = writeUtf8(
          n - i,
          [b, i](std::size_t k) {
            return static_cast<std::uint32_t>(b[2 * (i + k)] | (b[2 * (i + k) + 1] << 8));
          },
          p);
      return n;
    }
  }
  return stop;
}

char* ucs2Portable(const std::uint8_t* b, std::size_t n, char* p, bool& low) {
  ucs2Units(b, 0, n, n, p, low);
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Blocks of CJK text 8 units at a time, anything else one by one up to the next block.
__attribute__((target("ssse3"))) char* ucs2Ssse3(const std::uint8_t* b, std::size_t n, char* p,
                                                 bool& low) {
  std::size_t i = 0;
  while (i < n) {
    i += ucs2Blocks3(b + 2 * i, n - i, p);
    i = ucs2Units(b, i, std::min(n, i + 8), n, p, low);
  }
  return p;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// 16 units at a time, the last part of a text loaded under a mask rather than one by one:
// a text takes one pass of the loop per 16 units and no branch on its length otherwise.
// Writes 48 bytes a pass whatever the units (ucs2Utf8Capacity leaves that room).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) char* ucs2Avx512(const std::uint8_t* b,
                                                                           std::size_t n, char* p,
                                                                           bool& low) {
  const auto* m = &kUcs2Masks;
#define EXAM_BOTH_LANES(half) \
  _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(half)))
  const __m256i a0 = EXAM_BOTH_LANES(m->firstTwo[0]), a1 = EXAM_BOTH_LANES(m->firstTwo[1]),
                c0 = EXAM_BOTH_LANES(m->third[0]), c1 = EXAM_BOTH_LANES(m->third[1]);
#undef EXAM_BOTH_LANES
  const __m256i below800 = _mm256_set1_epi16(0x0800), surrogateMask = _mm256_set1_epi16(-2048),
                surrogate = _mm256_set1_epi16(-10240), six = _mm256_set1_epi16(0x3F),
                lead = _mm256_set1_epi16(0xE0), cont = _mm256_set1_epi16(0x80);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t count = std::min<std::size_t>(n - i, 16);
    const auto lanes = static_cast<__mmask16>((std::uint32_t{1} << count) - 1);
    const __m256i u = _mm256_maskz_loadu_epi16(lanes, b + 2 * i);
    const __mmask16 other =
        _mm256_mask_cmplt_epu16_mask(lanes, u, below800) |
        _mm256_mask_cmpeq_epi16_mask(lanes, _mm256_and_si256(u, surrogateMask), surrogate);
    if (other != 0) {  // not all CJK: these units one by one
      i = ucs2Units(b, i, i + count, n, p, low);
      continue;
    }
    const __m256i b0 = _mm256_or_si256(_mm256_srli_epi16(u, 12), lead);
    const __m256i b1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(u, 6), six), cont);
    const __m256i b2 = _mm256_or_si256(_mm256_and_si256(u, six), cont);
    const __m256i b01 = _mm256_or_si256(b0, _mm256_slli_epi16(b1, 8));
    const __m256i b22 = _mm256_packus_epi16(b2, b2);
    // Each 128-bit lane turns its 8 units into 24 bytes: 16 in `head`, 8 in `tail`.
    const __m256i head =
        _mm256_or_si256(_mm256_shuffle_epi8(b01, a0), _mm256_shuffle_epi8(b22, c0));
    const __m256i tail =
        _mm256_or_si256(_mm256_shuffle_epi8(b01, a1), _mm256_shuffle_epi8(b22, c1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 40), _mm256_extracti128_si256(tail, 1));
    p += 3 * count;
    i += count;
  }
  return p;
}
#endif

}  // namespace

std::vector<Ucs2Converter> ucs2Converters() {
  std::vector<Ucs2Converter> all;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // may run during static initialisation, before the library's own
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx2"))
    all.push_back({"AVX-512", &ucs2Avx512});
  if (__builtin_cpu_supports("ssse3")) all.push_back({"SSSE3", &ucs2Ssse3});
#endif
  all.push_back({"portable", &ucs2Portable});
  return all;
}

namespace {

// Chosen once, during static initialisation.
const auto kUcs2Converter = ucs2Converters().front().convert;

}  // namespace

char* writeUcs2Utf8(std::span<const std::uint8_t> bytes, char* p, bool* ascii) {
  bool low = false;
  p = kUcs2Converter(bytes.data(), bytes.size() / 2, p, low);
  if (ascii) *ascii = low;
  return p;
}

void appendUcs2(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + ucs2Utf8Capacity(bytes.size()));
  char* const start = out.data() + old;
  out.resize(old + static_cast<std::size_t>(writeUcs2Utf8(bytes, start) - start));
}

void appendJet4Text(std::span<const std::uint8_t> bytes, std::string& out) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
    appendUcs2(bytes, out);
    return;
  }
  Utf16Sink sink{out};
  bool compressed = true;
  std::size_t i = 2;
  while (i < bytes.size()) {
    if (bytes[i] == 0) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      if (bytes[i] < 0x80 && sink.high == 0) {
        // A run of ASCII: copy it whole.
        std::size_t j = i;
        while (j < bytes.size() && bytes[j] != 0 && bytes[j] < 0x80) ++j;
        out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
        i = j;
      } else {
        sink.unit(bytes[i]);
        ++i;
      }
    } else {
      if (i + 1 >= bytes.size()) break;
      sink.unit(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      i += 2;
    }
  }
  sink.finish();
}

void encodeUcs2(std::string_view text, std::string& out) {
  forEachUtf16(text, [&](std::uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  });
}

void encodeJet4Text(std::string_view text, bool allowCompressed, std::string& out) {
  if (allowCompressed) {
    // Compressed only when every unit fits in one byte and none is zero, which keeps the
    // form simple; with its 2-byte mark it is shorter than UCS-2 from 3 units on.
    bool fits = true;
    std::size_t units = 0;
    forEachUtf16(text, [&](std::uint16_t u) {
      fits = fits && u != 0 && u < 0x100;
      ++units;
    });
    if (fits && units > 2) {
      out.push_back(static_cast<char>(0xFF));
      out.push_back(static_cast<char>(0xFE));
      forEachUtf16(text, [&](std::uint16_t u) { out.push_back(static_cast<char>(u)); });
      return;
    }
  }
  encodeUcs2(text, out);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  forEachUtf16(text, [&](std::uint16_t) { ++n; });
  return n;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (readCodePoint(text, i) == kMalformed) return false;
  }
  return true;
}

std::vector<std::uint8_t> encodeText(std::string_view text, Format format, bool compress,
                                     const Codepage* cp) {
  std::string out;
  if (format == Format::Jet3) {
    if (cp)
      cp->encode(text, out);
    else
      Codepage(1252).encode(text, out);
  } else {
    if (!validUtf8(text)) throw Error("The text is not valid UTF-8.");
    encodeJet4Text(text, compress, out);
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

void appendText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp,
                std::string& out) {
  if (format == Format::Jet4)    // by the FF FE mark: text without the compression flag can be
    appendJet4Text(bytes, out);  // compressed too
  else if (cp)
    cp->decode(bytes, out);
  else
    Codepage(1252).decode(bytes, out);
}

std::string decodeText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp) {
  std::string out;
  appendText(bytes, format, cp, out);
  return out;
}

Codepage::Codepage(unsigned number) : number_(number) {
  // Double-byte code pages of East Asia; everything else here is one byte per character.
  singleByte_ = number != 932 && number != 936 && number != 949 && number != 950;
  std::string name = "CP" + std::to_string(number);
  toUtf8_ = iconv_open("UTF-8", name.c_str());
  fromUtf8_ = iconv_open(name.c_str(), "UTF-8");
  if (toUtf8_ == reinterpret_cast<iconv_t>(-1) || fromUtf8_ == reinterpret_cast<iconv_t>(-1)) {
    if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
    if (fromUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8_);
    number_ = 1252;
    singleByte_ = true;
    toUtf8_ = iconv_open("UTF-8", "CP1252");
    fromUtf8_ = iconv_open("CP1252", "UTF-8");
  }
  if (toUtf8_ == reinterpret_cast<iconv_t>(-1) || fromUtf8_ == reinterpret_cast<iconv_t>(-1))
    throw Error("Could not convert text: the system has no converter for code page 1252.");
}

Codepage::~Codepage() {
  if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
  if (fromUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8_);
}

void Codepage::decode(std::span<const std::uint8_t> bytes, std::string& out) const {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] < 0x80) out.push_back(static_cast<char>(bytes[i++]));
  if (i == bytes.size()) return;
  iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + i));
  std::size_t inLeft = bytes.size() - i;
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    std::size_t r = iconv(toUtf8_, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Undecodable or cut-off byte. Windows maps the five unassigned bytes of an 8-bit
      // code page to the C1 controls of the same value; keep that, so the text round-trips.
      auto b = static_cast<unsigned char>(*in);
      putUtf8(singleByte_ && b >= 0x80 && b <= 0x9F ? b : 0xFFFD, out);
      ++in;
      --inLeft;
      iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void Codepage::encode(std::string_view text, std::string& out) const {
  iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    std::size_t r = iconv(fromUtf8_, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // The C1 controls stand for the code page's unassigned bytes (see decode).
      auto c0 = static_cast<unsigned char>(in[0]);
      if (singleByte_ && inLeft >= 2 && c0 == 0xC2 && static_cast<unsigned char>(in[1]) <= 0x9F) {
        out.push_back(in[1]);
        in += 2;
        inLeft -= 2;
        iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      std::size_t len = 1;
      while (len < inLeft && (static_cast<unsigned char>(in[len]) & 0xC0) == 0x80) ++len;
      throw Error("The character '" + std::string(in, len) +
                  "' cannot be stored: the database's code page (" + std::to_string(number_) +
                  ") has no such character.");
    }
  }
}

}  // namespace mdb
