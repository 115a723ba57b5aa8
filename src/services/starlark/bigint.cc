/*
 * Implements the integer as a sign and base 2^32 limbs, lowest first. Zero has no limbs and no
 * minus sign, and the highest limb is never zero; equality, ordering, hashing and the size test in
 * Int64 depend on this single form. Parse builds a number through MulAdd and FromDouble through
 * ShiftLeft, while ToString divides a copy down by 10^9.
 */
#include "services/starlark/bigint.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace sorvik::starlark {

BigInt::BigInt(int64_t v) {
  negative_ = v < 0;
  // Negating through uint64 avoids overflow on INT64_MIN.
  uint64_t m = negative_ ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  *this = FromUint64(m);
  // The assignment above replaced the sign too, so it is set again.
  negative_ = v < 0;
}

BigInt BigInt::FromUint64(uint64_t v) {
  BigInt b;
  while (v != 0) {
    b.mag_.push_back(static_cast<uint32_t>(v));
    v >>= 32;
  }
  return b;
}

std::optional<BigInt> BigInt::FromDouble(double f) {
  if (!std::isfinite(f) || std::trunc(f) != f) return std::nullopt;
  int exp = 0;
  double frac = std::frexp(std::fabs(f), &exp);  // |f| = frac * 2^exp, frac in [0.5, 1)
  // 53 significant bits, as an integer, then scaled by the rest of the exponent.
  auto mantissa = static_cast<uint64_t>(std::ldexp(frac, 53));
  BigInt b = FromUint64(mantissa);
  // The value is mantissa * 2^(exp - 53). For 3.0, frac is 0.75 and exp is 2, so a right shift by
  // 51 gives 3. For 2^70, exp is 71 and the mantissa 2^52 is shifted left by 18.
  if (exp >= 53) {
    b.ShiftLeft(exp - 53);
  } else {
    // An integral value below 2^53: the low bits are zero, shift them out.
    b = FromUint64(mantissa >> (53 - exp));
  }
  b.negative_ = f < 0 && !b.is_zero();
  return b;
}

ErrorOr<BigInt> BigInt::Parse(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Errorf("invalid decimal integer \"{}\"", s);
  }
  BigInt b;
  // Nine digits at a time fit in one limb multiplication.
  size_t first = digits.size() % 9 == 0 ? 9 : digits.size() % 9;
  // The short chunk comes first, so later ones have nine digits and a scale of 10^9, which fits in
  // 32 bits. "1000000000" is read as 1, then as 1 * 10^9 + 0.
  for (size_t pos = 0, len = first; pos < digits.size(); pos += len, len = 9) {
    uint32_t chunk = 0, scale = 1;
    for (char c : digits.substr(pos, len)) {
      chunk = chunk * 10 + static_cast<uint32_t>(c - '0');
      scale *= 10;
    }
    b.MulAdd(scale, chunk);
  }
  b.negative_ = negative && !b.is_zero();
  return b;
}

std::optional<int64_t> BigInt::Int64() const {
  if (mag_.size() > 2) return std::nullopt;
  uint64_t m = 0;
  for (size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
  if (negative_) {
    // The negative range reaches one further: a magnitude of 2^63 is INT64_MIN.
    if (m > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(~m + 1);
  }
  if (m >= uint64_t{1} << 63) return std::nullopt;
  return static_cast<int64_t>(m);
}

std::string BigInt::ToString() const {
  if (is_zero()) return "0";
  std::vector<uint32_t> mag = mag_;
  std::vector<uint32_t> chunks;  // base 10^9, least significant first
  while (!mag.empty()) {
    uint64_t rem = 0;
    // One long division by 10^9, from the top limb down. rem stays below 10^9, so each quotient
    // fits in a limb. 2^32 yields the chunks 294967296 and then 4.
    for (size_t i = mag.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | mag[i];
      mag[i] = static_cast<uint32_t>(cur / 1000000000);
      rem = cur % 1000000000;
    }
    chunks.push_back(static_cast<uint32_t>(rem));
    while (!mag.empty() && mag.back() == 0) mag.pop_back();
  }
  std::string out = negative_ ? "-" : "";
  out += std::to_string(chunks.back());
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    std::string part = std::to_string(chunks[i]);
    // Chunks below the top one need their leading zeros: 10^9 is held as the chunks 0 and 1 and
    // must print nine zeros after the 1.
    out.append(9 - part.size(), '0').append(part);
  }
  return out;
}

double BigInt::ToDouble() const {
  double d = 0;
  for (size_t i = mag_.size(); i-- > 0;) d = d * 4294967296.0 + mag_[i];
  return negative_ ? -d : d;
}

size_t BigInt::Hash() const {
  size_t h = negative_ ? 0x9e3779b97f4a7c15u : 0;
  for (uint32_t limb : mag_) h = (h ^ limb) * 1099511628211u;
  return h;
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  // Same sign: compare magnitudes, reversed for negatives.
  auto mag = [&] {
    // With no high zero limbs, more limbs means a larger magnitude.
    if (a.mag_.size() != b.mag_.size()) return a.mag_.size() <=> b.mag_.size();
    for (size_t i = a.mag_.size(); i-- > 0;) {
      if (a.mag_[i] != b.mag_[i]) return a.mag_[i] <=> b.mag_[i];
    }
    return std::strong_ordering::equal;
  }();
  // Comparing 0 with mag swaps less and greater: -5 has a larger magnitude than -3 but sorts
  // before it.
  return a.negative_ ? 0 <=> mag : mag;
}

void BigInt::Normalize() {
  while (!mag_.empty() && mag_.back() == 0) mag_.pop_back();
  if (mag_.empty()) negative_ = false;
}

void BigInt::MulAdd(uint32_t mul, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& limb : mag_) {
    // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64.
    uint64_t cur = uint64_t{limb} * mul + carry;
    limb = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
  if (carry != 0) mag_.push_back(static_cast<uint32_t>(carry));
  Normalize();
}

void BigInt::ShiftLeft(int bits) {
  if (is_zero() || bits <= 0) return;
  mag_.insert(mag_.begin(), static_cast<size_t>(bits / 32), 0);
  int rest = bits % 32;
  // Whole limbs were moved above. Going on with rest 0 would shift a 32-bit limb by 32, which is
  // undefined.
  if (rest == 0) return;
  uint32_t carry = 0;
  for (uint32_t& limb : mag_) {
    uint32_t next = limb >> (32 - rest);
    limb = (limb << rest) | carry;
    carry = next;
  }
  if (carry != 0) mag_.push_back(carry);
}

}  // namespace sorvik::starlark
