#include "aws/awsclient/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::awsclient {
namespace {

TEST(ParseJsonObject, FlatMembersAndNestedRawBytes) {
  auto doc = ParseJsonObject(R"( {"a":"x\u0041","n":12.5,"b":true,"z":null,"o":{"k":[1]},"a":"last"} )");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(JsonString(*doc, "a"), "last");
  EXPECT_EQ((*doc)["n"].text, "12.5");
  EXPECT_EQ((*doc)["b"].kind, JsonKind::kBool);
  EXPECT_EQ((*doc)["z"].kind, JsonKind::kNull);
  EXPECT_EQ((*doc)["o"].text, R"({"k":[1]})");
  EXPECT_EQ(JsonString(*doc, "n"), std::nullopt);
}

TEST(ParseJsonObject, RejectsAnythingButOneObjectWithoutQuotingIt) {
  for (const char* bad : {"", "[]", "\"SECRET\"", R"({"k":"SECRET"} x)", R"({"k":"SECRET")",
                          R"({"k":SECRET})", R"({"k":"SECRET"}{})"}) {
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
  EXPECT_EQ(XmlElement(xml, "AccessKeyIdX"), "no");
  EXPECT_EQ(XmlElement(xml, "SecretAccessKey"), "a&b<AB");
  EXPECT_EQ(XmlElement(xml, "Empty"), "");
  EXPECT_EQ(XmlElement(xml, "Message"), "x<y");
  EXPECT_EQ(XmlElement(xml, "Missing"), std::nullopt);
  EXPECT_EQ(XmlElement("<A>&bogus;</A>", "A"), std::nullopt);
  // Character references beyond Unicode, however long, are refused.
  EXPECT_EQ(XmlElement("<A>&#x10FFFF;</A>", "A"), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(XmlElement("<A>&#x110000;</A>", "A"), std::nullopt);
  EXPECT_EQ(XmlElement("<A>&#99999999999999999999999;</A>", "A"), std::nullopt);
}

TEST(ParseTimestamp, AwsForms) {
  using std::chrono::system_clock;
  auto at = [](long long s) { return system_clock::from_time_t(s); };
  EXPECT_EQ(*ParseTimestamp("2024-01-02T03:04:05Z"), at(1704164645));
  EXPECT_EQ(*ParseTimestamp("2024-01-02T05:04:05+02:00"), at(1704164645));
  EXPECT_EQ(*ParseTimestamp("2024-01-02T03:04:05UTC"), at(1704164645));
  EXPECT_EQ(*ParseTimestamp("2024-01-02T03:04:05.500Z"), at(1704164645) + std::chrono::milliseconds(500));
  for (const char* bad : {"2024-01-02", "2024-01-02T03:04:05", "2024-13-02T03:04:05Z", "2024-01-02T03:04:05Zjunk",
                          "2024-01-02T03:04:05.Z",
                          // Beyond what the clock holds.
                          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"})
    EXPECT_FALSE(ParseTimestamp(bad).ok()) << bad;
}

}  // namespace
}  // namespace sorvik::awsclient
