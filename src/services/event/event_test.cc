/*
 * Checks the profile in both directions with one table: the Unicode form of a row must encode to
 * its ASCII form, and that must decode back to the same bytes. Labels that are not valid Punycode
 * must fail both ways.
 */
#include "services/event/event.h"

#include <gtest/gtest.h>

namespace sorvik::event {
namespace {

TEST(EventIDNATest, RoundTrips) {
  // Created on first use; start-up keeps the same profile.
  const IDNAProfile& p = DomainNames();
  ASSERT_FALSE(Init());
  EXPECT_EQ(&DomainNames(), &p);
  struct Case {
    std::string_view unicode;
    std::string_view ascii;
  };
  // Literals are split after \xbc because a hex escape takes in any hex digits that follow, such
  // as the c of "cher".
  const Case cases[] = {
      {"example.com", "example.com"},
      {"m\xc3\xbc"
       "nchen.de",
       "xn--mnchen-3ya.de"},  // münchen.de
      {"b\xc3\xbc"
       "cher.example.",
       "xn--bcher-kva.example."},                                                                   // trailing dot kept
      {"\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "xn--r8jz45g.xn--zckzah"},  // 例え.テスト
      {"", ""},
      {"a..b", "a..b"},  // no length checks: empty labels pass
      // No mapping: upper case stays upper case.
      {"M\xc3\x9c"
       "NCHEN",
       "xn--MNCHEN-psa"},
  };
  for (const Case& c : cases) {
    ErrorOr<std::string> ascii = p.ToASCII(c.unicode);
    ASSERT_TRUE(ascii.ok()) << c.unicode << ": " << ascii.error().message();
    EXPECT_EQ(*ascii, c.ascii);
    ErrorOr<std::string> unicode = p.ToUnicode(c.ascii);
    ASSERT_TRUE(unicode.ok()) << c.ascii << ": " << unicode.error().message();
    EXPECT_EQ(*unicode, c.unicode);
  }
}

TEST(EventIDNATest, InvalidPunycodeLabelsFailBothWays) {
  ASSERT_FALSE(Init());
  const IDNAProfile& p = DomainNames();
  // The first name has a non-ASCII byte after the prefix. The second starts with a good label, so
  // one bad label must fail the whole name.
  for (std::string_view bad : {"xn--a-\xff.com", "ok.xn--99999999999999.com"}) {
    EXPECT_FALSE(p.ToUnicode(bad).ok()) << bad;
    EXPECT_FALSE(p.ToASCII(bad).ok()) << bad;
  }
  ErrorOr<std::string> got = p.ToUnicode("xn--99999999999999");
  ASSERT_FALSE(got.ok());
  // The message quotes the label without its "xn--" prefix.
  EXPECT_EQ(got.error().message(), R"(idna: invalid label "99999999999999")");
}

}  // namespace
}  // namespace sorvik::event
