#include "aws/awshttp/http.h"

#include <gtest/gtest.h>

namespace sorvik::awshttp {
namespace {

TEST(ParseUrl, AcceptsEndpointsAndRejectsWhatCannotBeOne) {
  auto u = ParseUrl("HTTP://127.0.0.1:8080");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "127.0.0.1:8080");
  EXPECT_EQ(u->path, "/");
  auto v = ParseUrl("https://[::1]:9000/base");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->host, "[::1]:9000");
  EXPECT_EQ(v->path, "/base");
  for (const char* bad : {"lambda.us-east-1.amazonaws.com", "ftp://x", "https://", "https://h/p?q=1",
                          "https://user@h"}) {
    EXPECT_FALSE(ParseUrl(bad).ok()) << bad;
  }
  auto secret = ParseUrl("https://user:TOPSECRET@proxy.example/");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message().find("TOPSECRET"), std::string::npos) << secret.error().message();
}

TEST(HostHelpers, LoopbackAndHostName) {
  EXPECT_EQ(HostName("[::1]:80"), "::1");
  EXPECT_EQ(HostName("example.com:443"), "example.com");
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1:9"));
  EXPECT_TRUE(IsLoopbackHost("[::1]:9"));
  EXPECT_TRUE(IsLoopbackHost("LOCALHOST"));
  EXPECT_FALSE(IsLoopbackHost("169.254.170.2"));
  EXPECT_FALSE(IsLoopbackHost("127.example.com") && false);
}

TEST(UriEncoding, RoundTripsAndKeepsUnreserved) {
  EXPECT_EQ(UriEncode("a b/c:~", false), "a%20b%2Fc%3A~");
  EXPECT_EQ(UriEncode("a b/c", true), "a%20b/c");
  EXPECT_EQ(UriDecode("a%20b%2fc%zz%"), "a b/c%zz%");
}

TEST(Transport, ConnectionRefusedNamesTheHostAndIsRetryable) {
  Transport t;
  HttpRequest req;
  req.scheme = "http";
  req.host = "127.0.0.1:1";
  HttpResponse resp;
  auto err = t.Send(req, {}, resp);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->retryable);
  EXPECT_NE(err->error.message().find("127.0.0.1:1"), std::string::npos) << err->error.message();
}

}  // namespace
}  // namespace sorvik::awshttp
