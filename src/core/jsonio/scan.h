// Byte scanners shared by the JSON reader and writer. Internal to jsonio.
//
// Each returns the first byte in [p, end) of a given class, or end. Runs of
// sixteen bytes are tested at once with SSE2 (part of every x86-64 CPU),
// shorter tails byte by byte through a table.
#ifndef SORVIK_CORE_JSONIO_SCAN_H_
#define SORVIK_CORE_JSONIO_SCAN_H_

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::json::internal {

struct ByteClass {
  bool v[256] = {};
};

// Bytes that end the plain run of a JSON string: quote, backslash, control.
inline constexpr ByteClass kStringStop = [] {
  ByteClass t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = true;
  t.v[static_cast<unsigned char>('"')] = true;
  t.v[static_cast<unsigned char>('\\')] = true;
  return t;
}();

// kStringStop plus what HTML escaping rewrites: '<', '>', '&' and 0xE2, the
// lead byte of U+2028 and U+2029.
inline constexpr ByteClass kHtmlStop = [] {
  ByteClass t = kStringStop;
  t.v[static_cast<unsigned char>('<')] = true;
  t.v[static_cast<unsigned char>('>')] = true;
  t.v[static_cast<unsigned char>('&')] = true;
  t.v[0xE2] = true;
  return t;
}();

#if defined(__SSE2__)
// Mask of the lanes of v that hold a quote, a backslash or a control byte.
inline unsigned StringStopMask(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // v <= 0x1F unsigned exactly when min(v, 0x1F) == v.
  const __m128i ctrl = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), ctrl)));
}
#endif

inline const char* FindStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned m = StringStopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#else
  // Eight bytes at a time: each test sets the high bit of a matching lane,
  // and the lowest set lane is always a true match (borrows run upward).
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t hits =
        ((v - kOnes * 0x20) | ((v ^ (kOnes * '"')) - kOnes) | ((v ^ (kOnes * '\\')) - kOnes)) & ~v & kHigh;
    if (hits != 0) break;
    p += 8;
  }
#endif
  while (p < end && !kStringStop.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

inline const char* FindHtmlStop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i html = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))));
    const unsigned m = StringStopMask(v) | static_cast<unsigned>(_mm_movemask_epi8(html));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < end && !kHtmlStop.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace sorvik::json::internal

#endif  // SORVIK_CORE_JSONIO_SCAN_H_
