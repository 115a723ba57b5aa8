/*
 * Checks address parsing and formatting with fixed texts, and interface listing on the machine
 * that runs the test. Since formatting always uses lower case and colons, one expected string
 * covers every notation of the same address. The listing test can only check a property of the
 * result, because the interfaces differ from machine to machine.
 */
#include "net/hwaddr/hwaddr.h"

#include <string>

#include <gtest/gtest.h>

namespace sorvik::hwaddr {
namespace {

using namespace std::string_literals;

TEST(ParseMACTest, Notations) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"00:00:5e:00:53:01", "00:00:5e:00:53:01"},
      {"02:00:5e:10:00:00:00:01", "02:00:5e:10:00:00:00:01"},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
      {"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e"},
      {"02-00-5e-10-00-00-00-01", "02:00:5e:10:00:00:00:01"},
      {"0000.5e00.5301", "00:00:5e:00:53:01"},
      {"0200.5E10.0000.0001", "02:00:5e:10:00:00:00:01"},
      {"0000.0000.fe80.0000.0000.0000.0200.5e10.0000.0001",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
  };
  for (const Case& c : cases) {
    ErrorOr<HardwareAddr> a = ParseMAC(c.in);
    ASSERT_TRUE(a.ok()) << c.in << ": " << a.error().message();
    EXPECT_EQ(a->String(), c.want);
  }
}

TEST(ParseMACTest, Rejects) {
  // Most entries break one rule: the length, the separator in use or the digits. The s suffix on
  // the literal ending in a zero byte keeps that byte in the string, which a plain C string would
  // drop.
  const std::string bad[] = {
      "",
      "01:02:03:04:05",              // too short
      "01:02:03:04:05:06:",          // trailing separator
      "01:02:03:04:05:06:07",        // 7 octets
      "01:02:03:04:05:06:07:08:09",  // 9 octets
      "01-02:03:04:05:06",           // mixed separators
      "01:02-03:04:05:06",
      "01:02:03:04:05:0g",  // not hex
      "0102:0304:0506",     // colon between groups of four
      "0102.0304.0506.",    // trailing dot
      "01.02.03.04.05.06",
      "0102.0304-0506",
      " 01:02:03:04:05:06",  // no trimming
      "01:02:03:04:05:06\0"s,
      "01:02:03:04:05:06\xff",
  };
  for (const std::string& s : bad) {
    EXPECT_FALSE(ParseMAC(s).ok()) << testing::PrintToString(s);
  }
  EXPECT_EQ(ParseMAC("01:02:03:04:05").error().message(), "address 01:02:03:04:05: invalid MAC address");
  // 59 characters is the length of a 20-octet address with colons (20 * 3 - 1), so this passes the
  // minimum length and fails because neither s[2] nor s[4] is a separator.
  EXPECT_FALSE(ParseMAC(std::string(59, 'a')).ok());
}

TEST(HardwareAddrTest, ConstructionAndHex) {
  const uint8_t bytes[] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
  HardwareAddr a(bytes);
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(a.String(), "02:42:ac:11:00:02");
  EXPECT_EQ(HexString(a.bytes()), "0242ac110002");
  EXPECT_EQ(*ParseMAC("02-42-AC-11-00-02"), a);
  EXPECT_EQ(HardwareAddr().String(), "");
  // 32 bytes exceed the 20 that fit, so the constructor must cut the input.
  const uint8_t many[32] = {};
  EXPECT_EQ(HardwareAddr(many).size(), HardwareAddr::kMaxSize);
}

TEST(ListInterfacesTest, NoAllZeroAddresses) {
  ErrorOr<std::vector<Interface>> listed = ListInterfaces();
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  for (const Interface& i : *listed) {
    // Starts false for an empty address, so an interface without one passes; otherwise one
    // non-zero byte clears it.
    bool all_zero = !i.hardware_addr.empty();
    for (uint8_t b : i.hardware_addr) all_zero = all_zero && b == 0;
    EXPECT_FALSE(all_zero) << i.name;
  }
}

}  // namespace
}  // namespace sorvik::hwaddr
