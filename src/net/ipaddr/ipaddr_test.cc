/*
 * Exercises the address type through its text forms: parsing, canonical rendering, error wording
 * and accessors. Two tables drive the parser tests, and each row also goes through
 * AppendCanonical, so the error-building path and the plain bool path are held to the same
 * verdict. The later tests cover very large input, reuse of one Addr, and a comparison of the
 * rendering with the C library's inet_ntop over pseudo-random addresses.
 */
#include "net/ipaddr/ipaddr.h"

#include <arpa/inet.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace sorvik::ipaddr {
namespace {

using namespace std::string_literals;

// Folds success and failure into one string, so a row that unexpectedly fails to parse shows its
// error text in the mismatch instead of dereferencing an empty result.
std::string Canonical(std::string_view s) {
  ErrorOr<Addr> a = ParseAddr(s);
  if (!a.ok()) return "error: " + a.error().message();
  return a->String();
}

TEST(ParseAddrTest, CanonicalForms) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // IPv4 is kept as written.
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.1.10", "192.168.1.10"},
      {"255.255.255.255", "255.255.255.255"},
      // The ways of writing one address (RFC 5952 section 2) agree.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:0:1::1", "2001:db8::1:0:0:1"},
      {"2001:db8:0000:0:1::1", "2001:db8::1:0:0:1"},
      {"2001:DB8:0:0:1::1", "2001:db8::1:0:0:1"},
      // Leading zeros dropped, lower case (RFC 5952 section 4.1, 4.3).
      {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:0001", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      // "::" is used as much as possible, never for a single group, and on
      // the first of equal runs (RFC 5952 section 4.2).
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:0:0:4:0:0:7:8", "1::4:0:0:7:8"},
      // RFC 4291 section 2.2 examples.
      {"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"FF01:0:0:0:0:0:0:101", "ff01::101"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::", "::"},
      {"0:0:0:0:0:0:13.1.68.3", "::d01:4403"},
      {"::13.1.68.3", "::d01:4403"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      // IPv4-mapped addresses keep their dotted tail.
      {"0:0:0:0:0:FFFF:129.144.52.38", "::ffff:129.144.52.38"},
      {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:c000:0201", "::ffff:192.0.2.1"},
      {"::ffff:1.2.3.4%eth0", "::ffff:1.2.3.4%eth0"},
      // Zones are kept byte for byte.
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"FE80::0001%En0", "fe80::1%En0"},
      {"fe80::1%25", "fe80::1%25"},
      {"fe80::1%a%b", "fe80::1%a%b"},
  };
  // Each row checks two routes to the same text: ParseAddr followed by String, and
  // AppendCanonical. A rendering change made in only one of them fails here.
  for (const Case& c : cases) {
    EXPECT_EQ(Canonical(c.in), c.want) << c.in;
    // The "x" already in the buffer shows that AppendCanonical adds to its output: for "::" the
    // result must be "x::", not "::".
    std::string appended = "x";
    EXPECT_TRUE(AppendCanonical(c.in, appended)) << c.in;
    EXPECT_EQ(appended, "x" + c.want);
  }
}

TEST(ParseAddrTest, Errors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"example.com", R"(ParseAddr("example.com"): unexpected character (at "example.com"))"},
      {"localhost", R"(ParseAddr("localhost"): unable to parse IP)"},
      {"1.2.3.04", R"(ParseAddr("1.2.3.04"): IPv4 field has octet with leading zero)"},
      {"01.2.3.4", R"(ParseAddr("01.2.3.4"): IPv4 field has octet with leading zero)"},
      {"256.1.1.1", R"(ParseAddr("256.1.1.1"): IPv4 field has value >255)"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"1.2.3.", R"(ParseAddr("1.2.3."): IPv4 field must have at least one digit (at "."))"},
      {" 1.2.3.4", R"(ParseAddr(" 1.2.3.4"): unexpected character (at " 1.2.3.4"))"},
      {"1.2.3.4:80", R"(ParseAddr("1.2.3.4:80"): unexpected character (at ":80"))"},
      {"1.2.3.4%eth0", R"(ParseAddr("1.2.3.4%eth0"): unexpected character (at "%eth0"))"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"12345::", R"(ParseAddr("12345::"): each group must have 4 or less digits (at "12345::"))"},
      {":::", R"(ParseAddr(":::"): each colon-separated field must have at least one digit (at ":"))"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:2:3:4:5:6:7", R"(ParseAddr("1:2:3:4:5:6:7"): address string too short)"},
      {"1:2:3:4:5:6:7:8:9", R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"1:2:3:4:5:6:7:8::", R"(ParseAddr("1:2:3:4:5:6:7:8::"): the :: must expand to at least one field of zeros)"},
      {"1:2:3:4:5:6:7:8:", R"(ParseAddr("1:2:3:4:5:6:7:8:"): colon must be followed by more characters (at ":"))"},
      {"1:", R"(ParseAddr("1:"): colon must be followed by more characters (at ":"))"},
      {"1:2:3:4:5:1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:1.2.3.4"): embedded IPv4 address must replace the final 2 fields of the address (at "1.2.3.4"))"},
      {"1:2:3:4:5:6:7::1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:6:7::1.2.3.4"): too many hex fields to fit an embedded IPv4 at the end of the address (at "1.2.3.4"))"},
      {"::ffff:1.2.3.04", R"(ParseAddr("::ffff:1.2.3.04"): IPv4 field has octet with leading zero)"},
      {"[::1]", R"(ParseAddr("[::1]"): each colon-separated field must have at least one digit (at "[::1]"))"},
      {"::1]", R"(ParseAddr("::1]"): unexpected character, want colon (at "]"))"},
      {"::1\0"s, R"(ParseAddr("::1\x00"): unexpected character, want colon (at "\x00"))"},
  };
  for (const Case& c : cases) {
    ErrorOr<Addr> a = ParseAddr(c.in);
    ASSERT_FALSE(a.ok()) << c.in;
    EXPECT_EQ(a.error().message(), c.want);
    std::string out = "kept";
    EXPECT_FALSE(AppendCanonical(c.in, out));
    EXPECT_EQ(out, "kept");
  }
}

// Megabyte inputs that have to be rejected, then a long zone that has to be accepted.
TEST(ParseAddrTest, NeverReadsPastHugeOrBinaryInput) {
  std::string long_text(1 << 20, ':');
  EXPECT_FALSE(ParseAddr(long_text).ok());
  std::string digits(1 << 20, '1');
  // The dot at index 3 makes the text look like IPv4: "111" is a good first field, and the endless
  // run of ones after it exceeds 255.
  digits[3] = '.';
  EXPECT_FALSE(ParseAddr(digits).ok());
  // The byte 0xff never occurs in valid UTF-8, so this zone of 65536 bytes comes back intact only
  // if zones are handled as raw bytes.
  std::string zone = "fe80::1%" + std::string(1 << 16, '\xff');
  ErrorOr<Addr> a = ParseAddr(zone);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->String(), zone);
}

TEST(AddrTest, Accessors) {
  Addr v4 = *ParseAddr("10.1.2.3");
  EXPECT_TRUE(v4.Is4());
  EXPECT_EQ(v4.BitLen(), 32);
  EXPECT_EQ(v4.As4(), (std::array<uint8_t, 4>{10, 1, 2, 3}));
  // IPv4 takes no zone, so the request is ignored and the text stays as it was.
  EXPECT_EQ(v4.WithZone("eth0").String(), "10.1.2.3");

  Addr mapped = *ParseAddr("::ffff:10.1.2.3");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), v4);
  // Both values hold the same sixteen bytes, as the As16 check below confirms. They differ only in
  // bit length, 128 against 32, which equality must therefore take into account.
  EXPECT_FALSE(mapped == v4);
  EXPECT_EQ(mapped.As16(), v4.As16());

  Addr zoned = *ParseAddr("fe80::1%eth0");
  EXPECT_EQ(zoned.Zone(), "eth0");
  // An empty zone removes the existing one.
  EXPECT_EQ(zoned.WithZone("").String(), "fe80::1");
  EXPECT_FALSE(Addr().IsValid());
  EXPECT_EQ(Addr().String(), "invalid IP");
}

// The first parse leaves "eth0" in the value. The second input has no zone, so the parser must
// clear the old one or "::1" would render as "::1%eth0".
TEST(AddrTest, TryParseReusesOneValue) {
  Addr a;
  ASSERT_TRUE(TryParseAddr("fe80::1%eth0", &a));
  ASSERT_TRUE(TryParseAddr("::1", &a));
  EXPECT_EQ(a.Zone(), "");
  EXPECT_EQ(a.String(), "::1");
  // Only the return value is checked, because the contents of `a` are unspecified after a failure.
  EXPECT_FALSE(TryParseAddr("::1%", &a));
}

// The C library's formatter follows RFC 5952 as well, except that it prints
// IPv4-compatible addresses (::a.b.c.d) with a dotted tail; our parser must
// read back everything either of us prints.
TEST(AddrTest, AgreesWithInetNtopOnRandomAddresses) {
  // The fixed seed gives the same sequence on each run, so a failing address can be reproduced.
  std::mt19937 rng(42);
  for (int n = 0; n < 20000; ++n) {
    std::array<uint8_t, 16> b{};
    for (int g = 0; g < 8; ++g) {
      if (rng() % 2) continue;  // plenty of zero groups and runs
      // The high byte is left zero about two times in three, which yields many groups such as 00ab
      // whose leading zeros have to be dropped.
      b[2 * g] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
      b[2 * g + 1] = static_cast<uint8_t>(rng());
    }
    // Random bytes would practically never form the ::ffff: prefix, so every seventh address is
    // given it, keeping the random last four bytes.
    if (n % 7 == 0) {
      b = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, b[12], b[13], b[14], b[15]};
    }
    Addr a = Addr::From16(b);
    std::string ours = a.String();
    char theirs[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, b.data(), theirs, sizeof theirs), nullptr);
    bool v4_compatible = true;
    // Twelve leading zero bytes mark the range where the two formatters may differ. The text
    // comparison is skipped there, but both texts must still parse back to `a`.
    for (int i = 0; i < 12; ++i) v4_compatible = v4_compatible && b[i] == 0;
    if (!v4_compatible) {
      EXPECT_EQ(ours, theirs);
    }
    EXPECT_EQ(*ParseAddr(ours), a) << ours;
    EXPECT_EQ(*ParseAddr(theirs), a) << theirs;
  }
}

}  // namespace
}  // namespace sorvik::ipaddr
