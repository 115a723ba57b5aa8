/*
 * Exercises BigInt where its representation changes: at nine-digit chunk edges, at 32-bit limb
 * edges and at the ends of the int64 range. Many results are compared as decimal text, so those
 * checks depend on ToString as well as on the conversion under test.
 */
#include "services/starlark/bigint.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sorvik::starlark {
namespace {

TEST(BigIntTest, DecimalTextRoundTrips) {
  // 999999999 is one parse chunk and 1000000000 is two; 4294967296 is the first value with two
  // limbs and 2^64 the first with three. The row with a long run of zeros checks that inner chunks
  // are padded to nine digits. A plus sign, leading zeros and the minus of "-0" are dropped.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"+5", "5"},
      {"007", "7"},
      {"999999999", "999999999"},
      {"1000000000", "1000000000"},
      {"4294967296", "4294967296"},
      {"18446744073709551616", "18446744073709551616"},  // 2^64
      {"-9223372036854775808", "-9223372036854775808"},
      {"123456789012345678901234567890123456789012345678901234567890",
       "123456789012345678901234567890123456789012345678901234567890"},
      {"-100000000000000000000000000000000000001", "-100000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    auto b = BigInt::Parse(c.in);
    ASSERT_TRUE(b.ok()) << c.in;
    EXPECT_EQ(b->ToString(), c.out) << c.in;
  }
  for (std::string_view bad : {"", "-", "+", "1a", " 1", "1.0", "--1", "0x10"}) {
    EXPECT_FALSE(BigInt::Parse(bad).ok()) << bad;
  }
}

TEST(BigIntTest, Int64Boundaries) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{42}, kMax, kMin, int64_t{1} << 32, -(int64_t{1} << 32)}) {
    BigInt b(v);
    EXPECT_EQ(b.Int64(), v);
    EXPECT_EQ(b.ToString(), std::to_string(v));
    EXPECT_EQ(*BigInt::Parse(std::to_string(v)), b);
  }
  // One past each end of the range: 2^63 and -2^63 - 1.
  EXPECT_EQ(BigInt::Parse("9223372036854775808")->Int64(), std::nullopt);
  EXPECT_EQ(BigInt::Parse("-9223372036854775809")->Int64(), std::nullopt);
  EXPECT_EQ(BigInt::FromUint64(std::numeric_limits<uint64_t>::max()).ToString(), "18446744073709551615");
  // This value fits in two limbs but is above INT64_MAX, so the limb count alone does not rule it
  // out.
  EXPECT_EQ(BigInt::FromUint64(std::numeric_limits<uint64_t>::max()).Int64(), std::nullopt);
}

TEST(BigIntTest, FromDoubleIsExactForIntegralValues) {
  EXPECT_EQ(BigInt::FromDouble(0.0)->ToString(), "0");
  EXPECT_EQ(BigInt::FromDouble(-0.0)->ToString(), "0");
  EXPECT_EQ(BigInt::FromDouble(-3.0)->ToString(), "-3");
  EXPECT_EQ(BigInt::FromDouble(1e20)->ToString(), "100000000000000000000");
  EXPECT_EQ(BigInt::FromDouble(std::ldexp(1.0, 70))->ToString(), "1180591620717411303424");
  // 2^53 + 1 has no double of its own; the literal is already rounded to 2^53 before the call.
  EXPECT_EQ(BigInt::FromDouble(9007199254740993.0)->ToString(), "9007199254740992");
  for (double f : {0.5, -1.25, std::nan(""), double{INFINITY}, -double{INFINITY}}) {
    EXPECT_FALSE(BigInt::FromDouble(f).has_value()) << f;
  }
  EXPECT_DOUBLE_EQ(BigInt::Parse("-18446744073709551616")->ToDouble(), -18446744073709551616.0);
}

TEST(BigIntTest, Ordering) {
  std::vector<std::string_view> ascending = {
      "-18446744073709551617", "-18446744073709551616", "-5", "0", "3", "4294967295", "4294967296",
      "18446744073709551616"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    // Pairs are tried both ways round and each value against itself, so reversed order and
    // equality are covered too.
    for (size_t j = 0; j < ascending.size(); ++j) {
      BigInt a = *BigInt::Parse(ascending[i]), b = *BigInt::Parse(ascending[j]);
      EXPECT_EQ(a < b, i < j) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(a == b, i == j);
    }
  }
}

}  // namespace
}  // namespace sorvik::starlark
