// Byte-level text helpers that several packages need, each written once, on
// top of Abseil where it has them.
//
// Abseil's string functions take absl::string_view, which this platform's
// Abseil does not alias to std::string_view; the ASCII helpers below take
// and return std::string_view so that callers need no conversions. Single
// bytes need no wrapper: use absl::ascii_tolower and absl::ascii_isxdigit.
// Go-compatible number, boolean and literal parsing lives in core/goparse;
// Unicode-aware trimming and case mapping in core/unicode.
#ifndef SORVIK_CORE_STRINGS_STRINGS_H_
#define SORVIK_CORE_STRINGS_STRINGS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::strings {

namespace internal {
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();
}  // namespace internal

// The value 0-15 of a hexadecimal digit of either case, or -1 for any other
// byte. One table look-up: parsers call it per byte.
constexpr int HexDigitValue(char c) { return internal::kHexDigitValues[static_cast<unsigned char>(c)]; }

// `s` without leading and trailing ASCII white space (space, \t, \n, \v,
// \f, \r).
std::string_view StripAsciiWhitespace(std::string_view s);

// `s` with the ASCII letters lower-cased; other bytes unchanged.
std::string AsciiStrToLower(std::string_view s);

// Equal when ASCII letters are compared without case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Standard base64 (RFC 4648 alphabet with '+' and '/') with '=' padding, the
// form Go's base64.StdEncoding writes.
std::string Base64Encode(std::string_view bytes);

// Reads standard base64 the way Go's base64.StdEncoding does: padding is
// required, carriage returns and line feeds are skipped wherever they stand,
// and unused trailing bits are ignored. Fails with "illegal base64 data at
// input byte N", N being the offset in `text` where decoding went wrong.
ErrorOr<std::string> Base64Decode(std::string_view text);

// The value of an environment variable; nullopt when it is not set (an empty
// value is a value).
std::optional<std::string> GetEnv(const char* name);
// As GetEnv, but an empty value counts as unset, as the AWS tools read their
// settings.
std::optional<std::string> GetNonEmptyEnv(const char* name);

}  // namespace sorvik::strings

#endif  // SORVIK_CORE_STRINGS_STRINGS_H_
