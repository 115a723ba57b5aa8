/*
 * Runs the JSON, XML and timestamp parsers on literal inputs and compares values, kinds and error
 * texts. Accepted and refused forms sit side by side, with refusals chosen close to the limits the
 * parsers enforce. The JSON and timestamp cases also pin the error messages, the first for what
 * they must leave out and the second for their exact wording.
 */
#include "aws/awsclient/documents.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::awsclient {
namespace {

TEST(ParseJsonObject, FlatMembersAndNestedRawBytes) {
  // The blanks around the object check that outer white space is accepted, and the second "a" must
  // replace the first.
  auto doc = ParseJsonObject(R"( {"a":"x\u0041","n":12.5,"b":true,"z":null,"o":{"k":[1]},"a":"last"} )");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(JsonString(*doc, "a"), "last");
  EXPECT_EQ((*doc)["n"].text, "12.5");
  EXPECT_EQ((*doc)["b"].kind, JsonKind::kBool);
  EXPECT_EQ((*doc)["z"].kind, JsonKind::kNull);
  EXPECT_EQ((*doc)["o"].text, R"({"k":[1]})");
  // The member exists but is a number, so the string lookup must not return its text.
  EXPECT_EQ(JsonString(*doc, "n"), std::nullopt);
}

// The inputs cover a wrong top-level type, a truncated object, an unquoted value and extra data
// after a complete object.
TEST(ParseJsonObject, RejectsAnythingButOneObjectWithoutQuotingIt) {
  for (const char* bad :
       {"", "[]", "\"SECRET\"", R"({"k":"SECRET"} x)", R"({"k":"SECRET")", R"({"k":SECRET})", R"({"k":"SECRET"}{})"}) {
    auto doc = ParseJsonObject(bad);
    ASSERT_FALSE(doc.ok()) << bad;
    EXPECT_THAT(doc.error().message(), ::testing::Not(::testing::HasSubstr("SECRET"))) << bad;
  }
}

TEST(XmlElement, FindsElementsAndDecodesEntities) {
  std::string xml =
      "<R><Credentials><AccessKeyId>AK</AccessKeyId><AccessKeyIdX>no</AccessKeyIdX>"
      "<SecretAccessKey attr=\"1\">a&amp;b&lt;&#65;&#x42;</SecretAccessKey><Empty/></Credentials>"
      "<Message><![CDATA[x<y]]></Message></R>";
  EXPECT_EQ(XmlElement(xml, "AccessKeyId"), "AK");
  // The two names share a prefix, so each lookup must stop at the right tag.
  EXPECT_EQ(XmlElement(xml, "AccessKeyIdX"), "no");
  // &#65; is decimal 65, A, and &#x42; is 4 * 16 + 2 = 66, B.
  EXPECT_EQ(XmlElement(xml, "SecretAccessKey"), "a&b<AB");
  // An empty element gives an empty string, unlike the missing one below, which gives nullopt.
  EXPECT_EQ(XmlElement(xml, "Empty"), "");
  EXPECT_EQ(XmlElement(xml, "Message"), "x<y");
  EXPECT_EQ(XmlElement(xml, "Missing"), std::nullopt);
  EXPECT_EQ(XmlElement("<A>&bogus;</A>", "A"), std::nullopt);
  // Character references beyond Unicode, however long, are refused.
  EXPECT_EQ(XmlElement("<A>&#x10FFFF;</A>", "A"), "\xF4\x8F\xBF\xBF");
  // One past the highest code point, which the line above accepts.
  EXPECT_EQ(XmlElement("<A>&#x110000;</A>", "A"), std::nullopt);
  // Refused at the seventh digit, where 9999999 passes the limit of 1114111, long before the
  // number could overflow.
  EXPECT_EQ(XmlElement("<A>&#99999999999999999999999;</A>", "A"), std::nullopt);
}

// RFC 3339 as the instant reader takes it, and the forms AWS and the AWS
// CLI write besides.
TEST(ParseTimestamp, AwsForms) {
  using std::chrono::system_clock;
  const system_clock::time_point at = system_clock::from_time_t(1704164645);  // 2024-01-02T03:04:05Z
  // The offset cases name the same instant: 05:04:05 less two hours, and 22:04:05 on the day
  // before plus five hours, are both 03:04:05.
  const std::pair<const char*, system_clock::time_point> good[] = {
      {"2024-01-02T03:04:05Z", at},
      {"2024-01-02T05:04:05+02:00", at},
      {"2024-01-01T22:04:05-05:00", at},
      {"2024-01-02T03:04:05UTC", at},
      {"2024-01-02t03:04:05z", at},
      {"2024-01-02 03:04:05Z", at},
      {"2024-01-02T03:04:05.500Z", at + std::chrono::milliseconds(500)},
      {"2024-01-02T03:04:05.5UTC", at + std::chrono::milliseconds(500)},
      // Digits past nine are dropped.
      {"2024-01-02T03:04:05.1234567891Z", at + std::chrono::nanoseconds(123456789)},
      // A leap second is the second after :59.
      {"2024-01-02T03:03:60Z", at - std::chrono::seconds(5)},
  };
  for (const auto& [text, want] : good) {
    auto got = ParseTimestamp(text);
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
  // Among the refusals are a time without a zone, a point with no digits after it, an offset
  // without its colon, and second 61, since only :60 counts as a leap second.
  for (const char* bad : {"2024-01-02", "2024-01-02T03:04:05", "2024-13-02T03:04:05Z", "2024-01-02T03:04:05Zjunk",
                          "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05,5Z", "2024-01-02X03:04:05Z",
                          "2024-01-02T03:04:05+0200", "2024-01-02T03:04:61Z",
                          // No such day.
                          "2024-02-30T03:04:05Z",
                          // Beyond what the clock holds.
                          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    auto got = ParseTimestamp(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().message(), fmt::format("invalid timestamp {:?}", std::string(bad)));
  }
}

}  // namespace
}  // namespace sorvik::awsclient
