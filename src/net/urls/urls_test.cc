#include "net/urls/urls.h"

#include <string>

#include <gtest/gtest.h>

namespace sorvik::urls {
namespace {

using namespace std::string_literals;

TEST(ParseTest, HostnameAndPort) {
  struct Case {
    std::string in, hostname, port;
  };
  const Case cases[] = {
      {"http://example.com/x", "example.com", ""},
      {"https://[2001:db8::1]:8443/path", "2001:db8::1", "8443"},
      {"http://[fe80::1%25en0]:80/", "fe80::1%en0", "80"},
      {"http://[::ffff:1.2.3.4]/", "::ffff:1.2.3.4", ""},
      {"http://10.1.2.3:8080", "10.1.2.3", "8080"},
      {"HTTP://Host.Example:/", "Host.Example", ""},
      {"http://user:pa%20ss@host.example/", "host.example", ""},
      {"http://a@b@host.example/", "host.example", ""},  // the last '@' ends the userinfo
      {"//host.example/x", "host.example", ""},          // network-path reference
      {"http://%C3%BCber.example/",
       "\xC3\xBC"
       "ber.example",
       ""},
      {"http://bücher.example/", "bücher.example", ""},
      {"http://xn--bcher-kva.example?q#f", "xn--bcher-kva.example", ""},
      {"ftp://h!$&'()*+,;=<>\".example/", "h!$&'()*+,;=<>\".example", ""},
      // No host: relative paths, opaque forms, an omitted authority.
      {"example.com", "", ""},
      {"example.com:8080", "", ""},
      {"/just/a/path", "", ""},
      {"///x", "", ""},
      {"mailto:someone@example.com", "", ""},
      {"http:/path", "", ""},
      {"*", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ErrorOr<URL> u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
  }
}

TEST(ParseTest, Components) {
  URL u = *Parse("HTTPS://us%40er:p%3Aw@Host:443/a%2Fb c?x=1&y=%zz#frag%20ment");
  EXPECT_EQ(u.scheme, "https");
  ASSERT_TRUE(u.user.has_value());
  EXPECT_EQ(u.user->username, "us@er");
  EXPECT_EQ(u.user->password, "p:w");
  EXPECT_TRUE(u.user->password_set);
  EXPECT_EQ(u.host, "Host:443");
  EXPECT_EQ(u.path, "/a/b c");
  EXPECT_EQ(u.raw_path, "/a%2Fb c");
  EXPECT_EQ(u.raw_query, "x=1&y=%zz");  // the query is not decoded here
  EXPECT_EQ(u.fragment, "frag ment");
  EXPECT_EQ(u.raw_fragment, "");

  URL opaque = *Parse("mailto:someone@example.com");
  EXPECT_EQ(opaque.scheme, "mailto");
  EXPECT_EQ(opaque.opaque, "someone@example.com");
  EXPECT_EQ(opaque.host, "");

  URL forced = *Parse("http://h/p?");
  EXPECT_TRUE(forced.force_query);
  EXPECT_EQ(forced.raw_query, "");

  URL omitted = *Parse("file:/etc/hosts");
  EXPECT_TRUE(omitted.omit_host);
  EXPECT_EQ(omitted.path, "/etc/hosts");

  URL plain_user = *Parse("ssh://git@host/");
  EXPECT_EQ(plain_user.user->username, "git");
  EXPECT_FALSE(plain_user.user->password_set);
}

TEST(ParseTest, Errors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://x\n", R"(parse "http://x\n": net/url: invalid control character in URL)"},
      {"http://x\0"s, R"(parse "http://x\x00": net/url: invalid control character in URL)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://a{b}.com/", R"(parse "http://a{b}.com/": invalid character "{" in host name)"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://[1.2.3.4]/", R"(parse "http://[1.2.3.4]/": invalid IP-literal "1.2.3.4")"},
      {"http://[host.example]/", R"(parse "http://[host.example]/": invalid IP-literal "host.example")"},
      {"http://[fe80::1%25en%0a0]/", R"(parse "http://[fe80::1%25en%0a0]/": invalid URL escape "%0a")"},
      {"http://us er@x/", R"(parse "http://us er@x/": net/url: invalid userinfo)"},
      {"http://x#%zz", R"(parse "http://x#%zz": invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    ErrorOr<URL> u = Parse(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(SplitHostPortTest, Cases) {
  struct Case {
    std::string in, host, port, err;
  };
  const Case cases[] = {
      {"10.1.2.3:443", "10.1.2.3", "443", ""},
      {"db.example:5432", "db.example", "5432", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {":80", "", "80", ""},
      {"host:", "host", "", ""},
      {"host:http", "host", "http", ""},
      {"::1", "", "", "address ::1: too many colons in address"},
      {"2001:db8::1", "", "", "address 2001:db8::1: too many colons in address"},
      {"host", "", "", "address host: missing port in address"},
      {"", "", "", "address : missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
      {"[a[b]:80", "", "", "address [a[b]:80: unexpected '[' in address"},
  };
  for (const Case& c : cases) {
    ErrorOr<HostPort> hp = SplitHostPort(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(hp.ok()) << c.in << ": " << hp.error().message();
      EXPECT_EQ(hp->host, c.host) << c.in;
      EXPECT_EQ(hp->port, c.port) << c.in;
    } else {
      ASSERT_FALSE(hp.ok()) << c.in;
      EXPECT_EQ(hp.error().message(), c.err);
    }
  }
}

TEST(JoinHostPortTest, BracketsHostsWithColons) {
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("host.example", "443"), "host.example:443");
  for (const char* host : {"fe80::1%eth0", "10.0.0.1", "", "a:b"}) {
    const std::string joined = JoinHostPort(host, "22");  // the views point into it
    ErrorOr<HostPort> hp = SplitHostPort(joined);
    ASSERT_TRUE(hp.ok()) << host;
    EXPECT_EQ(hp->host, host);
    EXPECT_EQ(hp->port, "22");
  }
}

TEST(ParseTest, EscapedPathGivesThePathAsWritten) {
  for (const char* raw : {"http://h/a%2Fb/c%20d", "http://h/a b", "http://h/plain/path", "http://h"}) {
    auto url = Parse(raw);
    ASSERT_TRUE(url.ok()) << raw;
    std::string_view written(raw);
    written.remove_prefix(std::string_view("http://h").size());
    EXPECT_EQ(url->EscapedPath(), written) << raw;
  }
}

TEST(HostnameTest, DropsPortAndBracketsOnly) {
  EXPECT_EQ(Hostname("[::1]:80"), "::1");
  EXPECT_EQ(Hostname("[::1]"), "::1");
  EXPECT_EQ(Hostname("example.com:443"), "example.com");
  EXPECT_EQ(Hostname("example.com"), "example.com");
  EXPECT_EQ(Hostname("example.com:x"), "example.com:x");  // not a port
}

TEST(PercentEncodingTest, KeepsUnreservedAndDecodesOnlyValidEscapes) {
  EXPECT_EQ(PercentEncode("a b/c:~-._AZaz09"), "a%20b%2Fc%3A~-._AZaz09");
  EXPECT_EQ(PercentEncode("a b/c", "/"), "a%20b/c");
  EXPECT_EQ(PercentEncode("\xff\x00+%"s), "%FF%00%2B%25");
  EXPECT_EQ(PercentDecode("a%20b%2fc%zz%"), "a b/c%zz%");
  EXPECT_EQ(PercentDecode("a+b%2"), "a+b%2");
  for (std::string text : {"x y/z"s, "\x00\xff%"s, "caf\xC3\xA9"s}) {
    EXPECT_EQ(PercentDecode(PercentEncode(text)), text);
    EXPECT_EQ(PercentDecode(PercentEncode(text, "/")), text);
  }
}

}  // namespace
}  // namespace sorvik::urls
