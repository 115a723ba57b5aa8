/*
 * Decodes, encodes, checks, trims and lower-cases UTF-8 text rune by rune, without keeping state.
 * DecodeRune holds the validity rules, and the loops in the other functions advance by the width
 * it reports. That width is 0 for empty input alone, so a loop over remaining text always moves
 * on. ASCII bytes take short cuts past the decoder, and lower-casing beyond ASCII is left to ICU.
 */
#include "core/unicode/unicode.h"

#include <unicode/uchar.h>

namespace sorvik::unicode {
namespace {

// True for 0x80 to 0xBF, the bytes whose top two bits are 10.
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The lead byte fixes the length, and the length is checked before a later byte is read. For E2 82
// AC the parts are 0x2 << 12, 0x02 << 6 and 0x2C, together 0x20AC.
DecodedRune DecodeRune(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return {kRuneError, 0};
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune kInvalid{kRuneError, 1};
  // C0 and C1 are left out because they could encode only values below 0x80, which have a one-byte
  // form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n < 2 || !IsContinuation(p[1])) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  // The second byte's range excludes overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // A smaller second byte gives a value that fits in two bytes: E0 9F BF would be 0x7FF.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would be 0xD800, the first surrogate.
    if (b0 == 0xED) hi = 0x9F;
    if (n < 3 || p[1] < lo || p[1] > hi || !IsContinuation(p[2])) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 8F BF BF would be 0xFFFF, which fits in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 80 80 would be 0x110000, one above kMaxRune.
    if (b0 == 0xF4) hi = 0x8F;
    if (n < 4 || p[1] < lo || p[1] > hi || !IsContinuation(p[2]) || !IsContinuation(p[3])) {
      return kInvalid;
    }
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
  }
  // Reached by lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF.
  return kInvalid;
}

DecodedRune DecodeLastRune(std::string_view s) {
  const size_t end = s.size();
  if (end == 0) return {kRuneError, 0};
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Look back at most four bytes for the start of the final sequence; it
  // counts only when it decodes to exactly the bytes up to the end.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune r = DecodeRune(s.substr(start));
  // Keeps an earlier rune from being returned for a broken tail. In "a" followed by 0x80 the
  // search stops at the "a", whose width 1 ends before the last byte, so the stray byte is
  // reported instead.
  if (start + static_cast<size_t>(r.width) != end) return {kRuneError, 1};
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so the replacement takes the three-byte branch and comes
  // out as EF BF BD.
  if (r >= 0xD800 && r <= 0xDFFF) r = kRuneError;
  if (r > kMaxRune) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    // The width matters: a correctly encoded U+FFFD in the text also decodes to kRuneError, but
    // with width 3, and is valid.
    if (r.rune == kRuneError && r.width == 1) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

bool IsSpace(char32_t r) {
  // White_Space is a small, stable property; spelling it out keeps the hot
  // trimming path free of table look-ups.
  if (r <= 0xFF) {
    switch (r) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0: return true;
      default: return false;
    }
  }
  // No white space lies between 0x100 and 0x167F, so one comparison settles many letters.
  if (r < 0x1680) return false;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto c = static_cast<unsigned char>(s[start]);
    if (c < 0x80) {
      if (!IsSpace(c)) break;
      ++start;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(start));
    if (!IsSpace(r.rune)) break;
    start += r.width;
  }
  size_t stop = s.size();
  while (stop > start) {
    auto c = static_cast<unsigned char>(s[stop - 1]);
    if (c < 0x80) {
      if (!IsSpace(c)) break;
      --stop;
      continue;
    }
    // Only the part after start is decoded, so the backward pass cannot reach into what the
    // forward pass removed.
    DecodedRune r = DecodeLastRune(s.substr(start, stop - start));
    if (!IsSpace(r.rune)) break;
    stop -= r.width;
  }
  return s.substr(start, stop - start);
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

// The text in s must not lie inside out, because growing out may move its buffer.
void AppendToLower(std::string& out, std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // Lowering starts at the old end, so text already in out keeps its capitals.
    size_t base = out.size();
    out.append(s);
    for (size_t i = base; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + ('a' - 'A'));
    }
    return;
  }
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(ToLower(c)));
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    // The length may change: C4 B0 becomes the single byte "i", and an invalid byte grows to
    // three.
    AppendRune(out, ToLower(r.rune));
    s.remove_prefix(r.width);
  }
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendToLower(out, s);
  return out;
}

}  // namespace sorvik::unicode
