// The SIMD kernels that turn UCS-2 into UTF-8 (AVX-512, SSSE3) and the plain one, kept
// apart from the code-page logic that uses the fastest of them.
#include "mdb/format/ucs2_converters.h"

#include <bit>
#include <cstring>

#include "mdb/format/codec.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace mdb {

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

}  // namespace mdb
