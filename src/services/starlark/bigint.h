// BigInt: the interpreter's arbitrary-precision integer.
//
// Holds a sign and a magnitude; offers what the value layer needs: exact
// decimal text in both directions, conversion to and from 64-bit integers and
// from integral floats, ordering and hashing.
#ifndef SORVIK_SERVICES_STARLARK_BIGINT_H_
#define SORVIK_SERVICES_STARLARK_BIGINT_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::starlark {

class BigInt {
 public:
  BigInt() = default;  // zero
  BigInt(int64_t v);   // NOLINT: implicit, an int64 is a BigInt
  static BigInt FromUint64(uint64_t v);
  // The integer equal to `f`; nullopt when `f` is not finite or not integral.
  static std::optional<BigInt> FromDouble(double f);
  // Decimal digits with an optional leading '+' or '-'; nothing else.
  static ErrorOr<BigInt> Parse(std::string_view decimal);

  // The value when it fits in 64 signed bits.
  std::optional<int64_t> Int64() const;
  // Exact decimal text, with a leading '-' when negative.
  std::string ToString() const;
  // The nearest double (may be infinite for very large values).
  double ToDouble() const;

  bool negative() const { return negative_; }
  bool is_zero() const { return mag_.empty(); }
  size_t Hash() const;

  friend bool operator==(const BigInt&, const BigInt&) = default;
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

 private:
  void Normalize();
  void MulAdd(uint32_t mul, uint32_t add);
  void ShiftLeft(int bits);

  bool negative_ = false;
  std::vector<uint32_t> mag_;  // little-endian base 2^32, no high zero limbs
};

}  // namespace sorvik::starlark

#endif  // SORVIK_SERVICES_STARLARK_BIGINT_H_
