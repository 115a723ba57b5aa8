/*
 * Runs a table of values for the two FIPS variables and follows each from FipsEnabled through the
 * session's config to the host that a Lambda request would go to, without sending the request.
 */
#include "aws/awssession/awssession.h"

#include <string>

#include <gtest/gtest.h>

#include "aws/awstesting/test_env.h"
#include "aws/lambda/lambda.h"

namespace sorvik::awssession {
namespace {

TEST(FipsEnabled, OnlyTheExactTextTrueCounts) {
  awstesting::ScopedAwsEnv env;
  // The region is part of the host names expected below.
  env.Set("AWS_REGION", "us-west-2");
  env.Set("DD_TRACE_ENABLED", "0");
  struct Case {
    const char* fips;
    const char* fedramp;
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, nullptr, false}, {"true", nullptr, true}, {nullptr, "true", true},   {"TRUE", nullptr, false},
      {"1", nullptr, false},     {"True", "yes", false},  {" true", nullptr, false}, {"false", "true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fips ? c.fips : "-") + "/" + (c.fedramp ? c.fedramp : "-"));
    // A null pointer in the table stands for an unset variable. It has to be unset explicitly,
    // because env outlives the loop and still holds the previous round's value.
    c.fips ? env.Set("FIPS_ENABLED", c.fips) : env.Unset("FIPS_ENABLED");
    c.fedramp ? env.Set("FEDRAMP_ENABLED", c.fedramp) : env.Unset("FEDRAMP_ENABLED");
    EXPECT_EQ(FipsEnabled(), c.enabled);
    // The FIPS override comes last, so it wins over the caller's.
    awsclient::Config no_fips;
    // Set to false rather than left empty, so that the caller contradicts the environment
    // outright.
    no_fips.use_fips_endpoint = false;
    auto session = New({no_fips});
    ASSERT_TRUE(session.ok()) << session.error().message();
    EXPECT_EQ(session->config().use_fips_endpoint.value_or(false), c.enabled);
    // And the Lambda client made from it picks the matching endpoint.
    lambda::Client client(*session);
    lambda::InvokeInput in;
    lambda::InvokeOutput out;
    awsclient::Request req = client.NewInvokeRequest(&in, &out);
    EXPECT_EQ(req.client().endpoint.host,
              c.enabled ? "lambda-fips.us-west-2.amazonaws.com" : "lambda.us-west-2.amazonaws.com");
  }
}

}  // namespace
}  // namespace sorvik::awssession
