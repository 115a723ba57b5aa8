/*
 * Checks the Punycode codec in both directions against the RFC 3492 sample strings, then on small
 * edge cases and malformed labels. The last test runs whole domains through ToUnicode, where only
 * prefixed labels may change and one bad label fails the entire name.
 */
#include "net/punycode/punycode.h"

#include <string>

#include <gtest/gtest.h>

namespace sorvik::punycode {
namespace {

struct Sample {
  const char* name;
  std::string encoded;
  std::string decoded;
  // The sample's encoded form carries RFC 3492 mixed-case annotations, which
  // an encoder does not produce; the plain encoding is given here.
  std::string plain_encoding = "";
};

// RFC 3492 section 7.1.
const Sample kSamples[] = {
    {"A Arabic (Egyptian)", "egbpdaj6bu4bxfgehfvwxn", "ليهمابتكلموشعربي؟"},
    {"B Chinese (simplified)", "ihqwcrb4cv8a8dqg056pqjye", "他们为什么不说中文"},
    {"C Chinese (traditional)", "ihqwctvzc91f659drss3x8bo0yb", "他們爲什麽不說中文"},
    {"D Czech", "Proprostnemluvesky-uyb24dma41a", "Pročprostěnemluvíčesky"},
    {"E Hebrew", "4dbcagdahymbxekheh6e0a7fei0b", "למההםפשוטלאמדבריםעברית"},
    {"F Hindi", "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd", "यहलोगहिन्दीक्योंनहींबोलसकतेहैं"},
    {"G Japanese", "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa", "なぜみんな日本語を話してくれないのか"},
    {"H Korean", "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c",
     "세계의모든사람들이한국어를이해한다면얼마나좋을까"},
    {"I Russian", "b1abfaaepdrnnbgefbaDotcwatmq2g4l", "почемужеонинеговорятпорусски",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J Spanish", "PorqunopuedensimplementehablarenEspaol-fmd56a", "PorquénopuedensimplementehablarenEspañol"},
    {"K Vietnamese", "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g", "TạisaohọkhôngthểchỉnóitiếngViệt"},
    {"L", "3B-ww4c5e180e575a65lsy2b", "3年B組金八先生"},
    {"M", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n", "安室奈美恵-with-SUPER-MONKEYS"},
    {"N", "Hello-Another-Way--fc4qua05auwb3674vfr0b", "Hello-Another-Way-それぞれの場所"},
    {"O", "2-u9tlzr9756bt3uc0v", "ひとつ屋根の下2"},
    {"P", "MajiKoi5-783gue6qz075azm5e", "MajiでKoiする5秒前"},
    {"Q", "de-jg4avhby1noc0d", "パフィーdeルンバ"},
    {"R", "d9juau41awczczp", "そのスピードで"},
    {"S", "-> $1.00 <--", "-> $1.00 <-"},
};

// Several samples have hyphens in their ASCII part, so they also check that the last hyphen, not
// the first, is taken as the delimiter.
TEST(PunycodeTest, RFC3492Samples) {
  for (const Sample& s : kSamples) {
    ErrorOr<std::string> decoded = Decode(s.encoded);
    ASSERT_TRUE(decoded.ok()) << s.name << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, s.decoded) << s.name;
    ErrorOr<std::string> encoded = Encode(s.decoded);
    ASSERT_TRUE(encoded.ok()) << s.name;
    // Encoding starts from the expected text rather than from the decoder's result, so matching
    // mistakes in the two directions cannot cancel out.
    EXPECT_EQ(*encoded, s.plain_encoding.empty() ? s.encoded : s.plain_encoding) << s.name;
  }
}

TEST(PunycodeTest, EdgeInputs) {
  EXPECT_EQ(*Decode(""), "");
  EXPECT_EQ(*Decode("abc-"), "abc");  // only basic code points
  EXPECT_EQ(*Decode("bcher-kva"), "bücher");
  EXPECT_EQ(*Decode("BCHER-KVA"), "BüCHER");  // digits are case-insensitive
  EXPECT_EQ(*Encode(""), "");
  // The trailing hyphen is needed even for pure ASCII: without it, the decoder would read "abc" as
  // digits of a delta.
  EXPECT_EQ(*Encode("abc"), "abc-");
  EXPECT_EQ(*Encode("bücher"), "bcher-kva");
}

TEST(PunycodeTest, MalformedLabelsFail) {
  // In "a-b" the digit b is 1, which is not below the first threshold of 1, so another digit is
  // required and the input has ended. In the row of 2000 letters each "a" is a complete integer of
  // value 0 and inserts one code point, which runs into the length limit.
  const std::string bad[] = {
      "-abc",                  // the only delimiter stands first
      "a-b",                   // the variable-length integer is cut short
      "abc-!",                 // not a digit
      "a-\xc3\xa9",            // non-ASCII digit
      "zzzzzzzzzzzzzzzzzz",    // arithmetic overflow
      "99999999",              // code point above U+10FFFF
      std::string(2000, 'a'),  // more than 1024 code points
  };
  for (const std::string& s : bad) {
    ErrorOr<std::string> r = Decode(s);
    // On an unexpected success the message shows what the label decoded to.
    EXPECT_FALSE(r.ok()) << s << " -> " << (r.ok() ? *r : "");
  }
  EXPECT_EQ(Decode("a-b").error().message(), R"(idna: invalid label "a-b")");
  // The failure comes after the delimiter has been accepted, so this would catch a decoder that
  // appended the ASCII part early.
  std::string out = "kept";
  EXPECT_FALSE(AppendDecoded("a-b", out));
  EXPECT_EQ(out, "kept");
}

TEST(ToUnicodeTest, DecodesOnlyLowerCaseAceLabels) {
  struct Case {
    std::string in, want;
  };
  // The rows with trailing or repeated dots make sure that empty labels survive the split and
  // rejoin. An empty domain is a single empty label.
  const Case cases[] = {
      {"xn--bcher-kva.example", "bücher.example"},
      {"www.xn--bcher-kva.de", "www.bücher.de"},
      {"xn--bcher-kva.xn--bcher-kva.", "bücher.bücher."},
      {"XN--bcher-kva.example", "XN--bcher-kva.example"},
      {"plain.example", "plain.example"},
      {"xn--.example", ".example"},
      {"", ""},
      {"..", ".."},
  };
  for (const Case& c : cases) {
    ErrorOr<std::string> r = ToUnicode(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // The first label decodes, yet the call as a whole fails, and the message quotes only the
  // offending label without "xn--".
  ErrorOr<std::string> bad = ToUnicode("xn--bcher-kva.xn--a-b.example");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), R"(idna: invalid label "a-b")");
}

}  // namespace
}  // namespace sorvik::punycode
