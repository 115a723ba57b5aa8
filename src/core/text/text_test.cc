/*
 * Compares quoting and number formatting with fixed expected texts. The tables cover each way a
 * rune can be spelled, malformed UTF-8, and both sides of the limits where shortest floats change
 * to exponent form.
 */
#include "core/text/text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sorvik::text {
namespace {

// Expected texts are what Go's fmt prints for the same input.
TEST(QuoteTest, MatchesGoQuoting) {
  struct Case {
    // A std::string rather than a C string, so that an input can hold a zero byte.
    std::string in;
    // Raw literals show the escapes as they are printed; rows whose printable non-ASCII bytes must
    // stay unchanged use ordinary literals.
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},  // printable kept
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space (format char)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (format char)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is printable
      {"a\xffz", R"("a\xffz")"},                     // invalid byte
      {"\xc3", R"("\xc3")"},                         // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays
      {"'", R"("'")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

// A byte is taken as a code point, not as UTF-8: 0xe9 prints as the letter U+00E9, while the same
// lone byte in a text would print as \xe9.
TEST(QuoteTest, QuoteByteIsSingleQuotedRune) {
  struct Case {
    uint8_t in;
    const char* want;
  } cases[] = {
      {'a', "'a'"},         {'T', "'T'"},          {'\'', R"('\'')"},     {'"', R"('"')"},
      {'\\', R"('\\')"},    {'\n', R"('\n')"},     {0, R"('\x00')"},      {0x7f, R"('\x7f')"},
      {0xe9, "'\xc3\xa9'"}, {0x85, R"('\u0085')"}, {0xa0, R"('\u00a0')"}, {' ', "' '"},
  };
  for (const auto& c : cases) {
    // The cast prints the number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(QuoteByte(c.in), c.want) << int(c.in);
  }
}

TEST(FormatTest, ListsAndFloats) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"db1.t1", "db2.t2"}), "[db1.t1 db2.t2]");
  // An empty element adds nothing between its two separators, which leaves two blanks in a row.
  EXPECT_EQ(FormatList({"a.b", "", "c.d"}), "[a.b  c.d]");

  const double inf = std::numeric_limits<double>::infinity();
  // Each input is checked in both forms. 123456 and 1e6 stand on either side of the upper limit
  // for plain output, 0.0001 and 0.00001 on either side of the lower one. 1.5e-7 shows that six
  // decimals can lose the whole value while the shortest form keeps it.
  struct Case {
    double in;
    const char* f;
    const char* v;
  } cases[] = {
      {1, "1.000000", "1"},
      {0.1, "0.100000", "0.1"},
      {-2.5, "-2.500000", "-2.5"},
      {123456, "123456.000000", "123456"},
      {1e6, "1000000.000000", "1e+06"},
      {1234567, "1234567.000000", "1.234567e+06"},
      {0.0001, "0.000100", "0.0001"},
      {0.00001, "0.000010", "1e-05"},
      {1.5e-7, "0.000000", "1.5e-07"},
      {1e100,
       "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815104.000000",
       "1e+100"},
      {0, "0.000000", "0"},
      {std::nan(""), "NaN", "NaN"},
      {inf, "+Inf", "+Inf"},
      {-inf, "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatF(c.in), c.f) << c.in;
    EXPECT_EQ(FormatFloatV(c.in), c.v) << c.in;
  }
  // 0.666... is rounded to the last decimal, not cut off.
  EXPECT_EQ(FormatFloatF(2.0 / 3, 2), "0.67");
}

}  // namespace
}  // namespace sorvik::text
