/*
 * Checks the client context's JSON and base64 forms against literal text. The encoder is compared
 * byte for byte, the parser is given both tolerated and malformed input, and the base64 helpers
 * are tested directly because decoding rests on their strictness. The last test runs the whole
 * decode path and looks at what a failure leaves in the destination.
 */
#include "aws/tracepropagation/clientcontext.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/strings/strings.h"

namespace sorvik::tracepropagation {
namespace {

TEST(ClientContextJSON, EncodesInFixedOrderWithSortedEscapedMaps) {
  ClientContext empty;
  EXPECT_EQ(EncodeClientContextJSON(empty), R"({"Client":{"installation_id":"","app_title":"","app_version_code":"",)"
                                            R"("app_package_name":""},"env":null,"custom":null})");

  ClientContext full;
  full.client.app_title = "a<b>&c";
  // An engaged but empty env must come out as {}, where the unset one above gave null.
  full.env = std::map<std::string, std::string>{};
  // Given out of order on purpose: "a&" must be written before "z", with its ampersand escaped in
  // the key as well.
  full.custom = std::map<std::string, std::string>{{"z", "1"}, {"a&", "\"q\"\n"}};
  EXPECT_EQ(EncodeClientContextJSON(full), R"({"Client":{"installation_id":"","app_title":"a\u003cb\u003e\u0026c",)"
                                           R"("app_version_code":"","app_package_name":""},"env":{},)"
                                           R"("custom":{"a\u0026":"\"q\"\n","z":"1"}})");
}

TEST(ClientContextJSON, ParsesWhatItWritesAndIgnoresUnknownMembers) {
  // Covers surrounding blanks, an unknown member with nested values, "ENV" in capitals and a null
  // map value, which reads as empty text.
  auto ctx = ParseClientContextJSON(R"( {"Client":{"app_title":"t","extra":[1,{"x":2}]},"ENV":{"k":"v"},)"
                                    R"("custom":{"a":"1","n":null},"other":true} )");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  EXPECT_EQ(ctx->client.app_title, "t");
  ASSERT_TRUE(ctx->env.has_value());
  EXPECT_EQ(ctx->env->at("k"), "v");
  ASSERT_TRUE(ctx->custom.has_value());
  EXPECT_EQ(*ctx->custom, (std::map<std::string, std::string>{{"a", "1"}, {"n", ""}}));

  // A null custom must leave the optional unset instead of creating an empty map.
  auto nulls = ParseClientContextJSON(R"({"Client":null,"custom":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->custom.has_value());
}

TEST(ClientContextJSON, RejectsMalformedInput) {
  // Among these are wrong types at each level, a second top-level value and a trailing comma.
  for (const char* bad : {"", "[]", "\"x\"", "{", R"({"custom":{"a":1}})", R"({"custom":[]})",
                          R"({"Client":{"app_title":5}})", R"({"Client":"x"})", "{} {}", R"({"custom":{"a":"1",}})"}) {
    EXPECT_FALSE(ParseClientContextJSON(bad).ok()) << bad;
  }
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  EXPECT_EQ(strings::Base64Encode(""), "");
  EXPECT_EQ(strings::Base64Encode("f"), "Zg==");
  EXPECT_EQ(strings::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(strings::Base64Encode("foo"), "Zm9v");
  // The bits 111110 111111 1111(00) are 62, 63 and 60, which reach both symbols of the standard
  // alphabet.
  EXPECT_EQ(strings::Base64Encode("\xfb\xff"), "+/8=");
  // The explicit length 3 keeps the leading NUL, which a plain C string would end at.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\xfe", 3)}) {
    auto back = strings::Base64Decode(strings::Base64Encode(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(*strings::Base64Decode("Zm9v\r\nYmFy"), "foobar");  // line breaks are skipped
  // Missing or misplaced padding, data after padding, the URL-safe alphabet and a blank are all
  // refused, though line breaks are not.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm=v", "Zm9v!", "-_8=", "Zm9v YmFy"}) {
    EXPECT_FALSE(strings::Base64Decode(bad).ok()) << bad;
  }
}

TEST(DecodeClientContext, ResetsDestinationOnFailure) {
  ClientContext dest;
  dest.client.app_title = "old";
  dest.custom = std::map<std::string, std::string>{{"k", "v"}};
  EXPECT_FALSE(DecodeClientContext("not base64!", &dest).ok());
  EXPECT_EQ(dest.client.app_title, "");
  EXPECT_FALSE(dest.custom.has_value());

  // This text is valid base64, so the failure comes from the JSON stage.
  EXPECT_FALSE(DecodeClientContext(strings::Base64Encode("not json"), &dest).ok());

  ClientContext in;
  in.custom = std::map<std::string, std::string>{{"k", "v"}};
  ASSERT_TRUE(DecodeClientContext(strings::Base64Encode(EncodeClientContextJSON(in)), &dest).ok());
  EXPECT_EQ(dest.custom->at("k"), "v");
}

}  // namespace
}  // namespace sorvik::tracepropagation
