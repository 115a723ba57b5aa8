#include "aws/awsclient/endpoints_internal.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/documents.h"
#include "aws/awsclient/stsquery.h"
#include "aws/awstesting/standin.h"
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
      {"us-gov-west-1", "aws-us-gov", "lambda.us-gov-west-1.amazonaws.com", "lambda-fips.us-gov-west-1.amazonaws.com"},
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

// Where botocore (Debian's python3-botocore, an independent resolver) sends
// STS calls and the regions it signs them for, as "<endpoint> <region>",
// one answer per case "<region>,<fips 0 or 1>,<AWS_STS_REGIONAL_ENDPOINTS or
// empty for the installed default>"; nullopt when botocore is not installed
// here. One run of Python for all of them.
std::optional<std::vector<std::string>> BotocoreSts(const std::vector<std::string>& cases) {
  std::string command = "/usr/bin/python3 " + awstesting::StandinScriptPath("sts_endpoint.py");
  for (const std::string& c : cases) command += " '" + c + "'";
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  std::vector<std::string> answers;
  for (size_t at = 0; at < output.size();) {
    const size_t end = std::min(output.find('\n', at), output.size());
    auto doc = ParseJsonObject(output.substr(at, end - at));
    answers.push_back(doc.ok() ? JsonString(*doc, "endpoint").value_or("?") + " " +
                                     JsonString(*doc, "signing_region").value_or("?")
                               : "unreadable: " + output.substr(at, end - at));
    at = end + 1;
  }
  return answers;
}

// STS's one rule, for the credential chain and sts::Client alike. Without a
// region the call goes to the global endpoint signed for us-east-1, which
// is what botocore does in either of its STS modes; with a region, to the
// regional endpoint, as botocore's regional mode (the AWS CLI v2's
// default) does.
TEST(ResolveServiceEndpoint, StsAsBotocoreResolvesIt) {
  ScopedAwsEnv env;
  struct Case {
    const char* region;
    bool fips;
    const char* want;                         // "<endpoint> <signing region>"
    std::vector<std::string> botocore_modes;  // the modes in which botocore agrees
  };
  const Case cases[] = {
      {"", false, "https://sts.amazonaws.com us-east-1", {"", "legacy", "regional"}},
      {"eu-west-1", false, "https://sts.eu-west-1.amazonaws.com eu-west-1", {"regional"}},
      {"eu-west-1", true, "https://sts-fips.eu-west-1.amazonaws.com eu-west-1", {"", "legacy", "regional"}},
      {"cn-north-1", false, "https://sts.cn-north-1.amazonaws.com.cn cn-north-1", {"", "legacy", "regional"}},
      // botocore's rules name "sts-fips.aws-global.amazonaws.com" here, a
      // host outside AWS's list of STS endpoints; us-east-1's FIPS endpoint
      // is the global endpoint's FIPS form.
      {"", true, "https://sts-fips.us-east-1.amazonaws.com us-east-1", {}},
  };
  const Section profile;
  const SharedFiles files;
  const EndpointSources sources{std::nullopt, "STS", "sts", &profile, &files};
  std::vector<std::string> peer_cases, peer_wants;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + (c.fips ? " fips" : ""));
    auto got = ResolveServiceEndpoint(StsService(), c.region, c.fips, sources);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->url.Text() + " " + got->signing_region, c.want);
    for (const std::string& mode : c.botocore_modes) {
      peer_cases.push_back(std::string(c.region) + (c.fips ? ",1," : ",0,") + mode);
      peer_wants.push_back(c.want);
    }
  }
  if (auto peer = BotocoreSts(peer_cases)) {
    ASSERT_EQ(peer->size(), peer_cases.size());
    for (size_t i = 0; i < peer_cases.size(); ++i) EXPECT_EQ((*peer)[i], peer_wants[i]) << "botocore " << peer_cases[i];
  }

  // A configured endpoint wins, and without a region it is signed for
  // us-east-1 too.
  env.Set("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9/base/");
  auto configured = ResolveServiceEndpoint(StsService(), "", false, sources);
  ASSERT_TRUE(configured.ok()) << configured.error().message();
  EXPECT_EQ(configured->url.Text() + " " + configured->signing_region, "http://127.0.0.1:9/base/ us-east-1");

  // Other services have no global endpoint: no region is an error.
  auto lambda = ResolveServiceEndpoint({"lambda", "lambda", "lambda", "LAMBDA", "lambda"}, "", false, sources);
  ASSERT_FALSE(lambda.ok());
  EXPECT_THAT(lambda.error().message(), ::testing::StartsWith("MissingRegion: "));
}

}  // namespace
}  // namespace sorvik::awsclient
