/*
 * Checks the UTF-8 functions with tables of byte sequences and with loops over the whole code
 * point range. Encoding is tested by decoding its output again, and IsSpace by comparing it with
 * ICU, so its hand-written list cannot drift from the library unnoticed. Bytes are mostly written
 * as hex escapes, which allows malformed input.
 */
#include "core/unicode/unicode.h"

#include <unicode/uchar.h>

#include <string>

#include <gtest/gtest.h>

namespace sorvik::unicode {
namespace {

using namespace std::string_literals;

TEST(DecodeRuneTest, ValidAndInvalidSequences) {
  struct Case {
    // A std::string, so that input can contain a NUL: "\0x"s has two bytes, where a C string would
    // end before the first.
    std::string in;
    char32_t rune;
    int width;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\0x"s, 0, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Every malformed start reads as one replacement of width 1.
      {"\xC0\xAF", kRuneError, 1},          // overlong
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},              // stray continuation
      {"\xFF", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.in);
  }
}

TEST(DecodeRuneTest, LastRune) {
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").rune, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").width, 3);
  EXPECT_EQ(DecodeLastRune("\xE2\x82").rune, kRuneError);
  EXPECT_EQ(DecodeLastRune("\xE2\x82").width, 1);
  // Five continuation bytes exceed the look-back of four; the answer is still one invalid byte,
  // not the whole run.
  EXPECT_EQ(DecodeLastRune("\x80\x80\x80\x80\x80").width, 1);
  EXPECT_EQ(DecodeLastRune("").width, 0);
}

TEST(AppendRuneTest, RoundTripsEveryScalarValue) {
  std::string buf;
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    buf.clear();
    AppendRune(buf, r);
    DecodedRune d = DecodeRune(buf);
    // Surrogates are the one range in the loop that cannot round-trip, so the replacement bytes
    // are compared instead.
    if (r >= 0xD800 && r <= 0xDFFF) {
      ASSERT_EQ(buf, "\xEF\xBF\xBD");
    } else {
      ASSERT_EQ(d.rune, r);
      // The decoder must consume exactly what was written, which catches a wrong length as well as
      // a wrong value.
      ASSERT_EQ(static_cast<size_t>(d.width), buf.size());
    }
  }
  buf.clear();
  // The first value past the range of the loop above.
  AppendRune(buf, 0x110000);
  EXPECT_EQ(buf, "\xEF\xBF\xBD");
}

TEST(IsSpaceTest, AgreesWithICUWhiteSpaceEverywhere) {
  // Covers surrogates and unassigned values too. An ICU release with another White_Space set would
  // fail here and show the value.
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    ASSERT_EQ(IsSpace(r), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(r)))) << static_cast<uint32_t>(r);
  }
}

TEST(TrimSpaceTest, Cases) {
  struct Case {
    std::string in, want;
  };
  // The truncated E3 80 begins like the ideographic space E3 80 80 but must not be trimmed as one.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  10.0.0.1 \n", "10.0.0.1"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},        // NBSP and ideographic space
      {"\xE2\x80\xA8 a b \xC2\x85", "a b"},  // line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},    // zero width space is not white space
      {" \xFF ", "\xFF"},                    // invalid bytes stay
      {" \xE3\x80", "\xE3\x80"},             // truncated space stays
      {"\0 a \0"s, "\0 a \0"s},              // NUL is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(ToLowerTest, SimpleMappingPerRune) {
  struct Case {
    std::string in, want;
  };
  // The literal with \xFF is split before "B" because B is a hex digit and would otherwise be read
  // as part of the escape.
  const Case cases[] = {
      {"User@Example.COM", "user@example.com"},
      {"\0AB"s, "\0ab"s},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΑΣ", "σασ"},                            // no final-sigma context
      {"\xC4\xB0", "i"},                         // U+0130 maps to plain i, one rune
      {"ß", "ß"},                                // no full case folding
      {"Ａ", "ａ"},                              // fullwidth
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                                     // invalid byte becomes U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // one replacement per byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(ToLowerTest, AppendKeepsExistingText) {
  std::string out = "x:";
  AppendToLower(out, "ABC");
  // Takes the path for text beyond ASCII, while the call before takes the ASCII one; both must
  // append and not overwrite.
  AppendToLower(out, "É");
  EXPECT_EQ(out, "x:abcé");
}

TEST(IsValidUTF8Test, Cases) {
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_TRUE(IsValidUTF8("héllo \xF0\x9F\x98\x80"));
  // The text ends after the lead byte of a two-byte sequence.
  EXPECT_FALSE(IsValidUTF8("h\xC3"));
  EXPECT_FALSE(IsValidUTF8("\xED\xA0\x80"));
}

}  // namespace
}  // namespace sorvik::unicode
