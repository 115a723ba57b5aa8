/*
 * Checks the number, boolean and unquoting functions against tables that pair an input with its
 * exact outcome. A numeric result first goes through Show, which flattens value and error into one
 * string, so rows that succeed and rows that fail share a single expected column. Error texts are
 * compared in full, which pins the function name, the quoted input and the choice between a syntax
 * and a range error. The tests share no state, and a failing row prints its input.
 */
#include "core/goparse/goparse.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sorvik::goparse {
namespace {

// "ok <value>" or the error message, for compact tables.
template <class T>
std::string Show(const ErrorOr<T>& v) {
  if (!v.ok()) return v.error().message();
  if constexpr (std::is_floating_point_v<T>) {
    // fmt writes the shortest text that reads back as the same double, so 0.25 shows as "0.25";
    // std::to_string would pad it to "0.250000" and could not show 1e+39 in this form.
    return "ok " + fmt::format("{}", *v);
  } else {
    return "ok " + std::to_string(*v);
  }
}

TEST(GoParseTest, Integers) {
  struct Case {
    const char* text;
    int bits;
    bool is_signed;
    const char* want;
  };
  // The rows sit on both sides of each limit: 8 signed bits take -128 and 127 but not -129 or 128,
  // and 16 unsigned bits take 65535 but not 65536. A leading zero does not switch to octal, and
  // prefixes and underscores are syntax errors because the base is fixed at 10.
  const Case cases[] = {
      {"123", 64, true, "ok 123"},
      {"+7", 8, true, "ok 7"},
      {"-128", 8, true, "ok -128"},
      {"127", 8, true, "ok 127"},
      {"128", 8, true, "strconv.ParseInt: parsing \"128\": value out of range"},
      {"-129", 8, true, "strconv.ParseInt: parsing \"-129\": value out of range"},
      {"-9223372036854775808", 64, true, "ok -9223372036854775808"},
      {"9223372036854775808", 64, true, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"007", 16, true, "ok 7"},
      {" 12", 64, true, "strconv.ParseInt: parsing \" 12\": invalid syntax"},
      {"1_000", 64, true, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"0x10", 64, true, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"-", 64, true, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"", 64, true, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"1.5", 32, true, "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {"65535", 16, false, "ok 65535"},
      {"65536", 16, false, "strconv.ParseUint: parsing \"65536\": value out of range"},
      {"-1", 16, false, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"+1", 16, false, "strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {"18446744073709551615", 64, false, "ok 18446744073709551615"},
      {"18446744073709551616", 64, false, "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      // Overflow is found before a later bad character, as Go finds it.
      {"300x", 8, false, "strconv.ParseUint: parsing \"300x\": value out of range"},
  };
  for (const Case& c : cases) {
    std::string got = c.is_signed ? Show(ParseInt(c.text, c.bits)) : Show(ParseUint(c.text, c.bits));
    EXPECT_EQ(got, c.want) << c.text << " bits " << c.bits;
  }
}

TEST(GoParseTest, Floats) {
  struct Case {
    const char* text;
    int bits;
    const char* want;
  };
  // Hexadecimal input needs a binary exponent, so "0x1" fails while "0x1p-2" is 1/4 and "0x1.8P1"
  // is 1.5 * 2 = 3. Underflow is no error, as 1e-400 gives 0, but overflow is, and it depends on
  // the width: 1e39 fits a double and exceeds the largest float, about 3.4e38.
  const Case cases[] = {
      {"1.5", 64, "ok 1.5"},
      {"-0.25e2", 64, "ok -25"},
      {".5", 64, "ok 0.5"},
      {"5.", 64, "ok 5"},
      {"1E3", 64, "ok 1000"},
      {"0x1p-2", 64, "ok 0.25"},
      {"0x1.8P1", 64, "ok 3"},
      {"1_000.5", 64, "ok 1000.5"},
      {"0x_1p0", 64, "ok 1"},
      {"1e-400", 64, "ok 0"},
      {"Inf", 64, "ok inf"},
      {"-infinity", 64, "ok -inf"},
      {"NaN", 64, "ok nan"},
      {"1e400", 64, "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"1e39", 32, "strconv.ParseFloat: parsing \"1e39\": value out of range"},
      {"1e39", 64, "ok 1e+39"},
      {"+nan", 64, "strconv.ParseFloat: parsing \"+nan\": invalid syntax"},
      {"infinit", 64, "strconv.ParseFloat: parsing \"infinit\": invalid syntax"},
      {"0x1", 64, "strconv.ParseFloat: parsing \"0x1\": invalid syntax"},
      {"1e", 64, "strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {".", 64, "strconv.ParseFloat: parsing \".\": invalid syntax"},
      {"1..2", 64, "strconv.ParseFloat: parsing \"1..2\": invalid syntax"},
      {" 1", 64, "strconv.ParseFloat: parsing \" 1\": invalid syntax"},
      {"1_", 64, "strconv.ParseFloat: parsing \"1_\": invalid syntax"},
      {"nan(1)", 64, "strconv.ParseFloat: parsing \"nan(1)\": invalid syntax"},
      {"", 64, "strconv.ParseFloat: parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    // Comparing printed text also covers the NaN row, which would fail as a number because NaN is
    // not equal to itself.
    EXPECT_EQ(Show(ParseFloat(c.text, c.bits)), c.want) << c.text;
  }
  // 32-bit parsing rounds to float precision.
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));
}

TEST(GoParseTest, Booleans) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  // Case is not folded freely: "tRUE" fails although "true", "True" and "TRUE" pass, and "2" is
  // not taken as a nonzero truth value.
  for (const char* bad : {"yes", "tRUE", "", " true", "2"}) {
    EXPECT_EQ(ParseBool(bad).error().message(), fmt::format("strconv.ParseBool: parsing \"{}\": invalid syntax", bad));
  }
}

TEST(GoParseTest, UnquoteDoubleQuotedLiterals) {
  struct Case {
    std::string_view quoted;
    // The optional keeps a valid empty literal, which yields "", apart from a malformed one, which
    // yields nullopt.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\x41\101\u00e9\U0001F600")", "AA\xc3\xa9\xf0\x9f\x98\x80"},
      {"\"\xff\xfe\"", "\xff\xfe"},  // invalid UTF-8 passes through
      {R"("\q")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\400")", std::nullopt},    // octal above 255
      {R"("\ud800")", std::nullopt},  // surrogate
      {R"("\U00110000")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("a)", std::nullopt},
      {R"(a)", std::nullopt},
      {R"("\")", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unquote(c.quoted), c.want) << c.quoted;
  }
}

}  // namespace
}  // namespace sorvik::goparse
