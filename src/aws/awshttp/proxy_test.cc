#include "aws/awshttp/proxy_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace sorvik::awshttp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What ProxyFor decides for one request under one environment: the proxy's
// display form, "direct", or "error: <part of the message>".
std::string Decide(std::string_view url_scheme, std::string_view host, int port,
                   const std::map<std::string, std::string>& env) {
  auto got = ProxyFor(url_scheme, host, port, [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  if (!got.ok()) return "error: " + got.error().message();
  return *got ? (*got)->Display() : "direct";
}

TEST(ProxyFor, SelectsByScheme_FallsBack_AndBypassesOnlyThroughNoProxy) {
  struct Case {
    const char* scheme;
    const char* host;
    int port;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const Case cases[] = {
      {"https", "lambda.us-east-1.amazonaws.com", 443, {}, "direct"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https",
       "h.example",
       443,
       {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
       "http://lower:1"},
      // An empty lower-case setting counts as unset.
      {"https", "h.example", 443, {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:2"}}, "http://upper:2"},
      // Each scheme has its own variable.
      {"https", "h.example", 443, {{"HTTP_PROXY", "http://p:1"}}, "direct"},
      {"http", "h.example", 80, {{"HTTPS_PROXY", "http://p:1"}}, "direct"},
      {"http", "h.example", 80, {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://q:2"}}, "http://q:2"},
      {"http", "h.example", 80, {{"ALL_PROXY", "http://all:9"}}, "http://all:9"},
      {"https", "h.example", 443, {{"all_proxy", "http://all:9"}, {"HTTPS_PROXY", "http://s:1"}}, "http://s:1"},
      // No scheme means http; no port means curl's 1080.
      {"https", "h.example", 443, {{"HTTPS_PROXY", "proxy.corp"}}, "http://proxy.corp:1080"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "http://[::1]:8080/"}}, "http://[::1]:8080"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "http://u%40x:p%3Aw@p:1"}}, "http://u@x:***@p:1"},
      // Loopback is proxied too unless NO_PROXY names it, as curl does.
      {"http", "127.0.0.1", 8080, {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      // NO_PROXY: names, suffixes with and without a dot, "*", addresses, ports.
      {"https", "h.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "direct"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other, h.example"}}, "direct"},
      {"https", "a.b.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example"}}, "direct"},
      {"https", "a.b.example", 443, {{"HTTPS_PROXY", "p:1"}, {"no_proxy", ".b.example"}}, "direct"},
      {"https", "b.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".b.example"}}, "direct"},
      {"https", "H.EXAMPLE", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "h.example."}}, "direct"},
      {"https", "ab.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "b.example"}}, "http://p:1"},
      {"https", "h.example.org", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "h.example"}}, "http://p:1"},
      {"https", "127.0.0.1", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
      {"https", "127.0.0.12", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "http://p:1"},
      {"https", "::1", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[0:0::1]"}}, "direct"},
      {"https", "::1", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "::1"}}, "direct"},
      {"https", "::1", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]"}}, "direct"},
      // An IPv4-mapped IPv6 address is another address than the IPv4 one.
      {"https", "1.2.3.4", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "::ffff:1.2.3.4"}}, "http://p:1"},
      // An address entry does not match a name, nor a name entry an address.
      {"https", "localhost", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "http://p:1"},
      {"https", "h.example", 8443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "h.example:8443"}}, "direct"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "h.example:8443"}}, "http://p:1"},
      {"https", "::1", 9000, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]:9000"}}, "direct"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "h.example"}}, "direct"},
      // A broken proxy setting is an error, never a silent direct connection.
      {"https", "h.example", 443, {{"HTTPS_PROXY", "socks5://p:1"}}, "error: invalid proxy URL \"socks5://p:1\""},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "http://p:99999"}}, "error: invalid proxy URL"},
      {"https", "h.example", 443, {{"HTTPS_PROXY", "https://p:1"}}, "error: invalid proxy URL"},
      // A bypassed host does not look at the (broken) proxy setting at all.
      {"https", "h.example", 443, {{"HTTPS_PROXY", "socks5://p:1"}, {"NO_PROXY", "h.example"}}, "direct"},
  };
  for (const Case& c : cases) {
    std::string got = Decide(c.scheme, c.host, c.port, c.env);
    if (std::string_view(c.want).starts_with("error: ")) {
      EXPECT_THAT(got, HasSubstr(c.want)) << c.scheme << "://" << c.host << ":" << c.port;
    } else {
      EXPECT_EQ(got, c.want) << c.scheme << "://" << c.host << ":" << c.port;
    }
  }
}

TEST(ProxyUrl, CredentialsAreDecodedUsedForBasicAuthAndNeverShown) {
  auto p = ParseProxyUrl("http://al%20ice:s3cr%3At@proxy.corp:3128");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->user, "al ice");
  EXPECT_EQ(p->password, "s3cr:t");
  EXPECT_EQ(p->Authorization(), "Basic YWwgaWNlOnMzY3I6dA==");
  EXPECT_THAT(p->Display(), Not(HasSubstr("s3cr")));
  EXPECT_EQ(ParseProxyUrl("http://proxy.corp:3128")->Authorization(), "");

  for (const char* bad : {"ftp://alice:TOPSECRET@proxy:1", "http://alice:TOPSECRET@proxy:0", "alice:TOPSECRET@",
                          "http://alice:TOPSECRET@[::1"}) {
    auto e = ParseProxyUrl(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_THAT(e.error().message(), Not(HasSubstr("TOPSECRET"))) << e.error().message();
  }
}

}  // namespace
}  // namespace sorvik::awshttp
