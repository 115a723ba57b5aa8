// Number and boolean parsing with the grammar and error texts of Go's
// strconv, which the nullable types' messages repeat:
//   strconv.ParseInt: parsing "12x": invalid syntax
//   strconv.ParseUint: parsing "300": value out of range
#ifndef SORVIK_LOGMODEL_NULL_GOPARSE_H_
#define SORVIK_LOGMODEL_NULL_GOPARSE_H_

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/errors/error.h"

namespace sorvik::null::goparse {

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

}  // namespace sorvik::null::goparse

#endif  // SORVIK_LOGMODEL_NULL_GOPARSE_H_
