// UTF-8 decoding and the rune-level text operations that the scanners and
// column names need: white-space trimming and simple lower-casing.
//
// Decoding follows the rules of Go's unicode/utf8: a byte that does not start
// a valid, shortest-form encoding of a scalar value reads as one U+FFFD of
// width 1, so every input, however broken, is consumed byte by byte and never
// read past its end.
#ifndef SORVIK_CORE_UNICODE_UNICODE_H_
#define SORVIK_CORE_UNICODE_UNICODE_H_

#include <string>
#include <string_view>

namespace sorvik::unicode {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte
  int width;      // bytes consumed: 1 to 4, or 0 for empty input
};

// The first rune of `s`.
DecodedRune DecodeRune(std::string_view s);
// The last rune of `s`; an invalid tail reads as kRuneError of width 1.
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 encoding of `r`; surrogates and values above kMaxRune
// are written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool IsValidUTF8(std::string_view s);

// The Unicode White_Space property (Go's unicode.IsSpace).
bool IsSpace(char32_t r);

// `s` without leading and trailing white space. Invalid bytes are not white
// space, so they stop the trimming.
std::string_view TrimSpace(std::string_view s);

// Simple (one-to-one) lower-case mapping of one rune, as in UnicodeData.txt.
char32_t ToLower(char32_t r);

// Every rune of `s` lower-cased by ToLower(char32_t). ASCII-only input is
// lowered byte by byte; otherwise invalid bytes come out as U+FFFD, as Go's
// strings.ToLower does.
std::string ToLower(std::string_view s);
void AppendToLower(std::string& out, std::string_view s);

}  // namespace sorvik::unicode

#endif  // SORVIK_CORE_UNICODE_UNICODE_H_
