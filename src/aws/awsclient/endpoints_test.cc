#include "aws/awsclient/endpoints_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awstesting/test_env.h"

namespace sorvik::awsclient {
namespace {

using awstesting::ScopedAwsEnv;

TEST(ServiceHost, EveryPartitionWithAndWithoutFips) {
  struct Case {
    const char* region;
    const char* partition;
    const char* plain;
    const char* fips;
  } cases[] = {
      {"us-east-1", "aws", "lambda.us-east-1.amazonaws.com", "lambda-fips.us-east-1.amazonaws.com"},
      {"eu-central-2", "aws", "lambda.eu-central-2.amazonaws.com", "lambda-fips.eu-central-2.amazonaws.com"},
      {"cn-north-1", "aws-cn", "lambda.cn-north-1.amazonaws.com.cn", "lambda-fips.cn-north-1.amazonaws.com.cn"},
      {"us-gov-west-1", "aws-us-gov", "lambda.us-gov-west-1.amazonaws.com",
       "lambda-fips.us-gov-west-1.amazonaws.com"},
      {"us-iso-east-1", "aws-iso", "lambda.us-iso-east-1.c2s.ic.gov", "lambda-fips.us-iso-east-1.c2s.ic.gov"},
      {"us-isob-east-1", "aws-iso-b", "lambda.us-isob-east-1.sc2s.sgov.gov",
       "lambda-fips.us-isob-east-1.sc2s.sgov.gov"},
      // A region no partition names yet still resolves in "aws".
      {"xx-future-9", "aws", "lambda.xx-future-9.amazonaws.com", "lambda-fips.xx-future-9.amazonaws.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    EXPECT_EQ(PartitionOf(c.region).id, c.partition);
    EXPECT_EQ(*ServiceHost("lambda", c.region, false), c.plain);
    EXPECT_EQ(*ServiceHost("lambda", c.region, true), c.fips);
  }
  EXPECT_EQ(*ServiceHost("portal.sso", "cn-north-1", true), "portal.sso.cn-north-1.amazonaws.com.cn");
}

// As botocore 1.43 resolves them (Lambda for the plain rules, S3 for the
// dual-stack label and the global us-east-1 host).
TEST(ServiceHost, DualStackAndTheServicesOwnRules) {
  const HostRules s3{.dualstack_label = true, .global_us_east_1 = true};
  struct Case {
    const char* prefix;
    const char* region;
    bool fips;
    bool dualstack;
    HostRules rules;
    const char* host;
  } cases[] = {
      {"lambda", "eu-west-1", false, true, {}, "lambda.eu-west-1.api.aws"},
      {"lambda", "eu-west-1", true, true, {}, "lambda-fips.eu-west-1.api.aws"},
      {"lambda", "cn-north-1", false, true, {}, "lambda.cn-north-1.api.amazonwebservices.com.cn"},
      {"lambda", "us-east-1", false, false, {}, "lambda.us-east-1.amazonaws.com"},
      {"s3", "eu-west-1", false, false, s3, "s3.eu-west-1.amazonaws.com"},
      {"s3", "eu-west-1", false, true, s3, "s3.dualstack.eu-west-1.amazonaws.com"},
      {"s3", "eu-west-1", true, true, s3, "s3-fips.dualstack.eu-west-1.amazonaws.com"},
      {"s3", "us-east-1", false, false, s3, "s3.amazonaws.com"},
      {"s3", "us-east-1", true, false, s3, "s3-fips.us-east-1.amazonaws.com"},
      {"s3", "us-east-1", false, true, s3, "s3.dualstack.us-east-1.amazonaws.com"},
      {"s3", "cn-north-1", false, false, s3, "s3.cn-north-1.amazonaws.com.cn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto host = ServiceHost(c.prefix, c.region, c.fips, c.dualstack, c.rules);
    ASSERT_TRUE(host.ok()) << host.error().message();
    EXPECT_EQ(*host, c.host);
  }
}

TEST(ServiceHost, RegionsThatCouldRedirectTheHostAreRejected) {
  for (const char* bad : {"", "us-east-1.evil.com", "us-east-1/x", "US-EAST-1", "-us", "us east"}) {
    auto host = ServiceHost("lambda", bad, false);
    ASSERT_FALSE(host.ok()) << bad;
    EXPECT_THAT(host.error().message(), ::testing::HasSubstr("invalid region"));
  }
}

TEST(ConfiguredEndpoint, Precedence) {
  ScopedAwsEnv env;
  Section profile = {{"endpoint_url", "http://127.0.0.1:5"}, {"services", "local"}};
  SharedFiles files;
  files.services["local"] = {{"lambda.endpoint_url", "http://127.0.0.1:4"}};
  EndpointSources src{std::nullopt, "LAMBDA", "lambda", &profile, &files};

  EXPECT_EQ(ConfiguredEndpoint(src), "http://127.0.0.1:4");  // services section over endpoint_url
  env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:3");
  EXPECT_EQ(ConfiguredEndpoint(src), "http://127.0.0.1:3");
  env.Set("AWS_ENDPOINT_URL_LAMBDA", "http://127.0.0.1:2");
  EXPECT_EQ(ConfiguredEndpoint(src), "http://127.0.0.1:2");
  src.code_override = "http://127.0.0.1:1";
  EXPECT_EQ(ConfiguredEndpoint(src), "http://127.0.0.1:1");

  // The switch turns off every configured endpoint but the program's own.
  env.Set("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true");
  EXPECT_EQ(ConfiguredEndpoint(src), "http://127.0.0.1:1");
  src.code_override.reset();
  EXPECT_EQ(ConfiguredEndpoint(src), std::nullopt);
  auto url = ResolveEndpoint("lambda", "us-east-1", true, src);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host, "lambda-fips.us-east-1.amazonaws.com");
  EXPECT_EQ(url->scheme, "https");

  env.Unset("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  profile["ignore_configured_endpoint_urls"] = "true";
  EXPECT_EQ(ConfiguredEndpoint(src), std::nullopt);
}

}  // namespace
}  // namespace sorvik::awsclient
