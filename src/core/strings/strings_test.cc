/*
 * Pins the text helpers at their edges: bytes just outside the hexadecimal ranges, non-ASCII
 * bytes, base64 padding and error offsets, and unset against empty environment variables. The
 * decoder's cases put results and error messages in one table, so a changed offset fails like a
 * changed byte.
 */
#include "core/strings/strings.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace sorvik::strings {
namespace {

TEST(HexDigitValueTest, BothCasesAndNothingElse) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // Mostly the neighbours of the digit ranges; '\xff' is negative where char is signed and would
  // index before the table without the cast to unsigned char.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) {
    EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
  }
}

TEST(AsciiTest, TrimLowerAndCompareOnlyTouchAscii) {
  EXPECT_EQ(StripAsciiWhitespace(" \t\v\f\r\nx y\n "), "x y");
  EXPECT_EQ(StripAsciiWhitespace("\xc2\xa0x"), "\xc2\xa0x");  // U+00A0 is not ASCII
  EXPECT_EQ(StripAsciiWhitespace(""), "");
  EXPECT_EQ(AsciiStrToLower("Content-Type \xc3\x89"), "content-type \xc3\x89");
  EXPECT_TRUE(EqualsIgnoreCase("Chunked", "cHUNKED"));
  // A trailing blank counts: the comparison ignores case, not white space.
  EXPECT_FALSE(EqualsIgnoreCase("chunked", "chunked "));
  // These are the UTF-8 bytes of an upper-case and a lower-case e with acute accent, which differ
  // beyond ASCII case.
  EXPECT_FALSE(EqualsIgnoreCase("\xc3\x89", "\xc3\xa9"));
}

TEST(Base64Test, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // The bits of these two bytes split into 62, 63 and 60, so both non-alphanumeric digits of the
  // alphabet appear.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  // The explicit length 3 keeps the leading zero byte, which would otherwise end the string.
  for (const std::string& s : {std::string(), std::string("foob"), std::string("\0\xff\xfe", 3)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, s);
  }
}

TEST(Base64Test, DecodesAsGoDoes) {
  struct Case {
    const char* text;
    const char* want;  // the bytes, or the error message
  };
  // For "Z===" the first '=' comes at position 1, too early for padding, so the error names byte
  // 1. For "Zg==Zg==" the padding is complete at byte 4, and whatever follows it is the error.
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zg=\n=", "f"},
      {"Zm8=\n", "fo"},
      {"Zh==", "f"},  // unused low bits are ignored
      {"YW*=", "illegal base64 data at input byte 2"},
      {"Zg", "illegal base64 data at input byte 0"},
      {"Zm9vZg", "illegal base64 data at input byte 4"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm=v", "illegal base64 data at input byte 2"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"-_8=", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    auto got = Base64Decode(c.text);
    // Success yields the decoded bytes and failure the message, so one comparison covers both
    // outcomes.
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.text;
  }
}

TEST(GetEnvTest, TellsUnsetFromEmpty) {
  ::setenv("SORVIK_STRINGS_TEST_EMPTY", "", 1);
  ::setenv("SORVIK_STRINGS_TEST_SET", "v", 1);
  ::unsetenv("SORVIK_STRINGS_TEST_UNSET");
  // Comparing with "" also proves the optional is set, since an empty optional is unequal to every
  // value.
  EXPECT_EQ(GetEnv("SORVIK_STRINGS_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("SORVIK_STRINGS_TEST_SET"), "v");
  EXPECT_EQ(GetEnv("SORVIK_STRINGS_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(GetNonEmptyEnv("SORVIK_STRINGS_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(GetNonEmptyEnv("SORVIK_STRINGS_TEST_SET"), "v");
  EXPECT_EQ(GetNonEmptyEnv("SORVIK_STRINGS_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace sorvik::strings
