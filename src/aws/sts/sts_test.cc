#include "aws/sts/sts.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awstesting/scripted_server.h"
#include "aws/awstesting/test_env.h"

namespace sorvik::sts {
namespace {

using awstesting::ScriptedServer;
using ::testing::HasSubstr;

constexpr char kIdentityXml[] =
    "<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><GetCallerIdentityResult>"
    "<Arn>arn:aws:iam::123456789012:user/alice</Arn><UserId>AIDAEXAMPLE</UserId><Account>123456789012</Account>"
    "</GetCallerIdentityResult></GetCallerIdentityResponse>";

ScriptedServer::Reply XmlReply(int status, const std::string& body) {
  return {
      fmt::format("HTTP/1.1 {} X\r\nx-amzn-RequestId: req-1\r\nContent-Type: text/xml\r\nContent-Length: {}"
                  "\r\n\r\n{}",
                  status, body.size(), body)};
}

// Through the session's credentials and endpoint rules, signed for "sts";
// the service's refusals read as the SDKs render them.
TEST(GetCallerIdentity, AsksTheSessionsEndpointAndReadsTheAnswer) {
  struct Case {
    const char* name;
    const char* endpoint_variable;
    const char* region;  // signed for us-east-1 when empty
    ScriptedServer::Reply reply;
    const char* want_error;  // null: the identity is read
  };
  const Case cases[] = {
      {"service endpoint", "AWS_ENDPOINT_URL_STS", "eu-west-1", XmlReply(200, kIdentityXml), nullptr},
      {"global endpoint", "AWS_ENDPOINT_URL", "eu-west-1", XmlReply(200, kIdentityXml), nullptr},
      {"expired token", "AWS_ENDPOINT_URL_STS", "eu-west-1",
       XmlReply(403,
                "<ErrorResponse><Error><Type>Sender</Type><Code>ExpiredToken</Code><Message>The security token "
                "included in the request is expired</Message></Error><RequestId>req-2</RequestId>"
                "</ErrorResponse>"),
       "ExpiredToken: The security token included in the request is expired status code: 403, request id: req-2"},
      {"answer without an account", "AWS_ENDPOINT_URL_STS", "eu-west-1", XmlReply(200, "<GetCallerIdentityResponse/>"),
       "lacks Account or Arn"},
      // STS's rule without a region, as for role assumption: no
      // MissingRegion, the global endpoint's signing region.
      {"no region", "AWS_ENDPOINT_URL_STS", "", XmlReply(200, kIdentityXml), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    awstesting::ScopedAwsEnv env;
    ScriptedServer server([&](const std::string&) { return c.reply; });
    env.Set("AWS_ACCESS_KEY_ID", "AKIDSTS");
    env.Set("AWS_SECRET_ACCESS_KEY", "secret");
    if (*c.region) env.Set("AWS_REGION", c.region);
    env.Set(c.endpoint_variable, "http://" + server.host());
    auto session = awsclient::Session::New();
    ASSERT_TRUE(session.ok()) << session.error().message();
    auto who = Client(*session).GetCallerIdentity();
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_THAT(request, HasSubstr("POST / HTTP/1.1\r\n"));
    EXPECT_THAT(request, HasSubstr(fmt::format("/{}/sts/aws4_request", *c.region ? c.region : "us-east-1")));
    EXPECT_TRUE(request.ends_with("\r\n\r\nAction=GetCallerIdentity&Version=2011-06-15"));
    if (c.want_error) {
      ASSERT_FALSE(who.ok());
      EXPECT_THAT(who.error().message(), HasSubstr(c.want_error));
      continue;
    }
    ASSERT_TRUE(who.ok()) << who.error().message();
    EXPECT_EQ(who->account, "123456789012");
    EXPECT_EQ(who->arn, "arn:aws:iam::123456789012:user/alice");
    EXPECT_EQ(who->user_id, "AIDAEXAMPLE");
    EXPECT_EQ(session->credential_source(), "env");
  }
}

}  // namespace
}  // namespace sorvik::sts
