#include "schema/columns/columns.h"

#include <unicode/uchar.h>

#include <string>

#include <gtest/gtest.h>

#include "schema/columns/translit.h"

namespace sorvik::columns {
namespace {

using namespace std::string_literals;

TEST(NormalizeNameTest, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Event-ID_2", "Event-ID_2"},
      {"9lives", "9lives"},
      {"-x", "-x"},
      // Words, with underscores between neighbours but not at the ends.
      {"user@host", "user_at_sign_host"},
      {"@timestamp", "at_sign_timestamp"},
      {"price$", "price_dollar_sign"},
      {"a@@b", "a_at_sign__at_sign_b"},
      {"50%", "50_percent"},
      {"@", "at_sign"},
      {"a,b`c'd$e*f&g!h%i+j/k\\l#m~n=o",
       "a_comma_b_backtick_c_apostrophe_d_dollar_sign_e_asterisk_f_ampersand_g_exclamation_h_"
       "percent_i_plus_j_slash_k_backslash_l_hash_m_tilde_n_eq_o"},
      // Other punctuation and white space.
      {"first.name", "first_name"},
      {"first name", "first_name"},
      {".", "_"},
      {"a:b;c(d)[e]{f}<g>\"h?i|j^k", "a_b_c_d__e__f__g__h_i_j_k"},
      // Letters of any script.
      {"café", "cafe"},
      {"Größe", "Grosse"},
      {"Æther", "Aether"},
      {"Þorn", "Thorn"},
      {"Привет", "Privet"},
      {"名前", "mingqian"},
      {"é@", "e_at_sign"},  // a two-byte letter is one character
      {"@é", "at_sign_e"},
      // Not letters: digits of other scripts, marks, symbols, NUL.
      {"x٣", "x_"},
      {"e\xCC\x81", "e_"},
      {"\xF0\x9F\x98\x80", "_"},
      {"a\0b"s, "a_b"},
      // Each invalid byte is one U+FFFD, which becomes one underscore.
      {"a\xFF"
       "b",
       "a_b"},
      {"\xE2\x82", "__"},
      {"\xFF@", "__at_sign"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeName(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(IsNormalized(NormalizeName(c.in))) << testing::PrintToString(c.in);
  }
}

TEST(IsNormalizedTest, Cases) {
  EXPECT_TRUE(IsNormalized(""));
  EXPECT_TRUE(IsNormalized("abc_XYZ-019"));
  EXPECT_FALSE(IsNormalized("a.b"));
  EXPECT_FALSE(IsNormalized("é"));
  EXPECT_FALSE(IsNormalized("a\0"s));
}

TEST(NormalizeNameTest, HugeInput) {
  std::string name;
  for (int i = 0; i < 200000; ++i) name += "é@";
  std::string out = NormalizeName(name);
  EXPECT_EQ(out.size(), 200000u * 10 - 1);  // "e_at_sign_" repeated, no final '_'
  EXPECT_TRUE(IsNormalized(out));
}

// The generated table holds entries only for letters, and every entry is
// made of characters a column name may hold.
TEST(TransliterateLetterTest, TableIsWellFormed) {
  size_t letters_with_entries = 0;
  for (char32_t r = 0; r <= 0x10FFFF + 0x100; ++r) {
    std::string_view t = TransliterateLetter(r);
    if (t.empty()) continue;
    ASSERT_TRUE(r <= 0x10FFFF && u_isalpha(static_cast<UChar32>(r))) << static_cast<uint32_t>(r);
    ASSERT_TRUE(IsNormalized(t)) << static_cast<uint32_t>(r);
    ++letters_with_entries;
  }
  EXPECT_GT(letters_with_entries, 50000u);
  EXPECT_EQ(TransliterateLetter('@'), "");
  EXPECT_EQ(TransliterateLetter(0x05D0), "");  // Hebrew alef: ICU gives only an apostrophe
}

}  // namespace
}  // namespace sorvik::columns
