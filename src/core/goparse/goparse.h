// Parsing with the grammar and error texts of Go's strconv, which the
// system's messages repeat (the nullable types', the flag parser's, the
// environment switches'):
//   strconv.ParseInt: parsing "12x": invalid syntax
//   strconv.ParseUint: parsing "300": value out of range
// and Go's unquoting of double-quoted literals, which field tags use.
#ifndef SORVIK_CORE_GOPARSE_GOPARSE_H_
#define SORVIK_CORE_GOPARSE_GOPARSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/errors/errors.h"

namespace sorvik::goparse {

// Base-10 integer of the width and signedness of T: an optional sign (only
// '-' makes sense for unsigned, and is a syntax error there), then digits.
ErrorOr<int64_t> ParseInt(std::string_view s, int bits);
ErrorOr<uint64_t> ParseUint(std::string_view s, int bits);

// Decimal or hexadecimal float (Go literal syntax, with "inf", "infinity"
// and "nan" in any case) rounded to 32 or 64 bits. Too large a magnitude is
// a range error; NaN and infinities written as words are not errors.
ErrorOr<double> ParseFloat(std::string_view s, int bits);

// 1 t T TRUE true True / 0 f F FALSE false False.
ErrorOr<bool> ParseBool(std::string_view s);

// Go's strconv.Unquote of a double-quoted literal (quotes included): the
// escapes \a \b \f \n \r \t \v \\ \" \xNN \NNN (octal) \uNNNN \UNNNNNNNN.
// Bytes that are not valid UTF-8 pass through unchanged. nullopt when the
// literal is malformed (a bare quote or line feed inside, an unknown escape,
// a surrogate or out-of-range code point).
std::optional<std::string> Unquote(std::string_view quoted);

template <class T>
ErrorOr<T> Parse(std::string_view s) {
  if constexpr (std::is_same_v<T, bool>) {
    return ParseBool(s);
  } else if constexpr (std::is_floating_point_v<T>) {
    auto v = ParseFloat(s, sizeof(T) * 8);
    if (!v.ok()) return v.error();
    return static_cast<T>(*v);
  } else if constexpr (std::is_signed_v<T>) {
    auto v = ParseInt(s, sizeof(T) * 8);
    if (!v.ok()) return v.error();
    return static_cast<T>(*v);
  } else {
    auto v = ParseUint(s, sizeof(T) * 8);
    if (!v.ok()) return v.error();
    return static_cast<T>(*v);
  }
}

}  // namespace sorvik::goparse

#endif  // SORVIK_CORE_GOPARSE_GOPARSE_H_
