// Byte scanners, copies and comparisons shared by the JSON reader, writer
// and codec. Installed because the reader's and writer's inline paths use
// them; no interface of their own (namespace jsonio::internal).
//
// Each returns the first byte in [p, end) of a given class, or end. Runs of
// sixteen bytes are tested at once with SSE2 (part of every x86-64 CPU);
// without it, eight at a time and the rest byte by byte through a table.
#ifndef SORVIK_CORE_JSONIO_SCAN_DETAIL_H_
#define SORVIK_CORE_JSONIO_SCAN_DETAIL_H_

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::jsonio::internal {

// Copies n bytes, dst not overlapping src. Texts of up to 32 bytes (member
// names, separators, numbers: most of what a writer appends raw) move as two
// overlapping words instead of through a call to memcpy.
[[gnu::always_inline]] inline void CopyBytes(char* dst, const char* src, size_t n) {
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    char head[16], tail[16];
    std::memcpy(head, src, 16);
    std::memcpy(tail, src + n - 16, 16);
    std::memcpy(dst, head, 16);
    std::memcpy(dst + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// True when the n bytes at a and b are equal. Short texts (member names)
// are compared as words, the last one overlapping the one before it,
// instead of through a call to memcmp.
[[gnu::always_inline]] inline bool EqualBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 4);
    std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + n - 4, 4);
    std::memcpy(&y1, b + n - 4, 4);
    return x0 == y0 && x1 == y1;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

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

inline unsigned HtmlStopMask(__m128i v) {
  const __m128i html = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))));
  return StringStopMask(v) | static_cast<unsigned>(_mm_movemask_epi8(html));
}

inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The end of a scan, under sixteen bytes from p to end. Texts that the
// writer quotes are mostly short, so the tail is tested in one step too,
// through loads that overlap what was already tested (from `begin`) and
// never reach past `end`. Kept out of line: the reader's scans, which run on
// to a closing quote, rarely get here.
template <unsigned (*Mask)(__m128i)>
[[gnu::noinline]] const char* FindStopInTail(const char* begin, const char* p, const char* end,
                                             const ByteClass& table) {
  if (end - begin >= 16) {
    // The last sixteen bytes, less the lanes before p.
    const char* last = end - 16;
    const unsigned m = Mask(Load16(last)) >> (p - last);
    return m != 0 ? p + __builtin_ctz(m) : end;
  }
  const auto n = static_cast<size_t>(end - p);
  if (n >= 8) {
    // Lanes 0-7 hold p[0..8), lanes 8-15 the last eight bytes.
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8)));
    const unsigned m = Mask(v);
    if ((m & 0xFF) != 0) return p + __builtin_ctz(m);
    return m != 0 ? end - 8 + __builtin_ctz(m >> 8) : end;
  }
  if (n >= 4) {
    // Lanes 0-3 hold p[0..4), lanes 4-7 the last four bytes.
    int32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, end - 4, 4);
    const unsigned m = Mask(_mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi))) & 0xFF;
    if ((m & 0xF) != 0) return p + __builtin_ctz(m);
    return m != 0 ? end - 4 + __builtin_ctz(m >> 4) : end;
  }
  while (p < end && !table.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Copies [p, end) to dst and returns the first byte of the class in it, or
// end, as FindStop does. The copy may run on past the stop and stores up
// to 15 bytes past dst + (end - p): dst must have that much room. Loads
// never leave [p, end).
template <unsigned (*Mask)(__m128i)>
inline const char* CopyUntilStop(char* dst, const char* p, const char* end, const ByteClass& table) {
  const size_t n = static_cast<size_t>(end - p);
  if (n >= 16) {
    for (; end - p >= 16; p += 16, dst += 16) {
      const __m128i v = Load16(p);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      if (const unsigned m = Mask(v)) return p + __builtin_ctz(m);
    }
    if (p == end) return end;
    // The last sixteen bytes, overlapping what was copied, less the lanes
    // already tested.
    const size_t back = 16 - static_cast<size_t>(end - p);
    const __m128i v = Load16(p - back);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst - back), v);
    const unsigned m = Mask(v) >> back;
    return m != 0 ? p + __builtin_ctz(m) : end;
  }
  if (n >= 8) {
    // Lanes 0-7 hold p[0..8), lanes 8-15 the last eight bytes.
    uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, end - 8, 8);
    std::memcpy(dst, &lo, 8);
    std::memcpy(dst + n - 8, &hi, 8);
    const unsigned m = Mask(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
    if ((m & 0xFF) != 0) return p + __builtin_ctz(m);
    return m != 0 ? end - 8 + __builtin_ctz(m >> 8) : end;
  }
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, end - 4, 4);
    std::memcpy(dst, &lo, 4);
    std::memcpy(dst + n - 4, &hi, 4);
    const unsigned m =
        Mask(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(lo)), _mm_cvtsi32_si128(static_cast<int>(hi)))) &
        0xFF;
    if ((m & 0xF) != 0) return p + __builtin_ctz(m);
    return m != 0 ? end - 4 + __builtin_ctz(m >> 4) : end;
  }
  for (; p < end; ++p, ++dst) {
    *dst = *p;
    if (table.v[static_cast<unsigned char>(*p)]) return p;
  }
  return end;
}

template <unsigned (*Mask)(__m128i)>
inline const char* FindStop(const char* p, const char* end, const ByteClass& table) {
  const char* const begin = p;
  while (end - p >= 16) {
    const unsigned m = Mask(Load16(p));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  return p == end ? end : FindStopInTail<Mask>(begin, p, end, table);
}
#endif

inline const char* FindStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  return FindStop<StringStopMask>(p, end, kStringStop);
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
  while (p < end && !kStringStop.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
#endif
}

// Copies [p, end) to dst (which has 15 bytes of room past the copy) and
// returns what FindStringStop / FindHtmlStop would.
inline const char* CopyUntilStringStop(char* dst, const char* p, const char* end) {
#if defined(__SSE2__)
  return CopyUntilStop<StringStopMask>(dst, p, end, kStringStop);
#else
  if (p != end) std::memcpy(dst, p, static_cast<size_t>(end - p));
  return FindStringStop(p, end);
#endif
}

inline const char* FindHtmlStop(const char* p, const char* end) {
#if defined(__SSE2__)
  return FindStop<HtmlStopMask>(p, end, kHtmlStop);
#else
  while (p < end && !kHtmlStop.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
#endif
}

inline const char* CopyUntilHtmlStop(char* dst, const char* p, const char* end) {
#if defined(__SSE2__)
  return CopyUntilStop<HtmlStopMask>(dst, p, end, kHtmlStop);
#else
  if (p != end) std::memcpy(dst, p, static_cast<size_t>(end - p));
  return FindHtmlStop(p, end);
#endif
}

}  // namespace sorvik::jsonio::internal

#endif  // SORVIK_CORE_JSONIO_SCAN_DETAIL_H_
