// The built-in patterns: their set and layout, and that each matches what its
// name says on typical samples.
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grok/gork/gork.h"

namespace sorvik::gork {
namespace {

using ::testing::ElementsAreArray;

class DefaultPatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error err = Init();
    ASSERT_FALSE(err) << err.message();
  }
  const Env& env() { return DefaultEnv(); }
};

TEST_F(DefaultPatternsTest, TextLayout) {
  std::vector<std::string_view> lines;
  std::string_view rest = DefaultPatterns();
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    lines.push_back(rest.substr(0, nl));
  }
  lines.push_back(rest);
  ASSERT_EQ(lines.back(), "");  // the text ends with a line feed
  lines.pop_back();
  EXPECT_EQ(lines.size(), 79u);
  EXPECT_EQ(lines[0], "");

  // Sections: an empty line, then "# Title"; URI has one more empty line.
  std::vector<std::string> titles;
  std::vector<std::string> order;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) {
      bool after_uri = titles.size() > 0 && titles.back() == "URI" && lines[i - 1] == "# URI";
      if (!after_uri) {
        ASSERT_LT(i + 1, lines.size());
        EXPECT_TRUE(lines[i + 1].starts_with("# ")) << "line " << i + 1;
      }
      continue;
    }
    if (line.starts_with("# ")) {
      titles.emplace_back(line.substr(2));
      continue;
    }
    order.emplace_back(line.substr(0, line.find(' ')));
  }
  EXPECT_THAT(titles, ElementsAreArray({"Numbers", "Network", "URI", "Timestamps", "Aliases"}));
  EXPECT_THAT(order, ElementsAreArray({"DATA",
                                       "GREEDYDATA",
                                       "NOTSPACE",
                                       "SPACE",
                                       "WORD",
                                       "QUOTEDSTRING",
                                       "HEXDIGIT",
                                       "UUID",
                                       "INT",
                                       "BASE10NUM",
                                       "NUMBER",
                                       "BASE16NUM",
                                       "POSINT",
                                       "NONNEGINT",
                                       "CISCOMAC",
                                       "WINDOWSMAC",
                                       "COMMONMAC",
                                       "MAC",
                                       "IPV6",
                                       "IPV4INT",
                                       "IPV4",
                                       "IP",
                                       "HOSTNAME",
                                       "IPORHOST",
                                       "HOSTPORT",
                                       "USERNAME",
                                       "UNIXPATH",
                                       "WINPATH",
                                       "PATH",
                                       "TTY",
                                       "URIPROTO",
                                       "URIHOST",
                                       "URIPATH",
                                       "URIPARAM",
                                       "URIPATHPARAM",
                                       "URI",
                                       "MONTH",
                                       "MONTHNUM",
                                       "MONTHNUM2",
                                       "MONTHDAY",
                                       "DAY",
                                       "YEAR",
                                       "HOUR",
                                       "MINUTE",
                                       "SECOND",
                                       "KITCHEN",
                                       "TIME",
                                       "DATE_US",
                                       "DATE_EU",
                                       "ISO8601_TIMEZONE",
                                       "ISO8601_SECOND",
                                       "TIMESTAMP_ISO8601",
                                       "DATE",
                                       "DATETIME",
                                       "TZ",
                                       "TZOFFSET",
                                       "TIMESTAMP_RFC822",
                                       "TIMESTAMP_RFC2822",
                                       "TIMESTAMP_OTHER",
                                       "TIMESTAMP_EVENTLOG",
                                       "SYSLOGTIMESTAMP",
                                       "HTTPDATE",
                                       "NS",
                                       "QS",
                                       "HOST",
                                       "PID",
                                       "USER"}));

  // Within a section every expression starts in the same column.
  size_t column = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line.starts_with("#")) {
      column = 0;
      continue;
    }
    size_t start = line.find_first_not_of(' ', line.find(' '));
    if (column == 0) column = start;
    EXPECT_EQ(start, column) << line;
  }
}

TEST_F(DefaultPatternsTest, HasExactlyTheBuiltInNames) {
  EXPECT_EQ(env().patterns().size(), 67u);
  auto defs = ReadPatterns(DefaultPatterns());
  ASSERT_TRUE(defs.ok());
  for (const auto& [name, source] : *defs) {
    const Pattern* p = env().Lookup(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->source(), source);
    EXPECT_TRUE(p->Regexp().ok()) << name;
  }
}

TEST_F(DefaultPatternsTest, ACopyStillCompilesWhatIsAdded) {
  // Only the built-in text waits for first use; a definition added to a copy
  // of the default environment is compiled, and refused, at once.
  Env copy = env();
  Error err = copy.Set("BAD", "%{INT}\xEF");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), testing::StartsWith("failed to compile pattern \"BAD\": "));
  EXPECT_EQ(copy.Lookup("BAD"), nullptr);
  ASSERT_FALSE(copy.Set("GOOD", "%{INT:n}x"));
  EXPECT_THAT(copy.Lookup("GOOD")->names(), testing::ElementsAre("n"));
}

TEST_F(DefaultPatternsTest, ThreadsShareOneCompiledExpression) {
  // Default patterns compile on first use; racing first uses must agree.
  const Pattern* p = env().Lookup("COMMONMAC");
  ASSERT_NE(p, nullptr);
  const RE2* seen[4] = {};
  std::vector<std::thread> threads;
  for (const RE2*& slot : seen) threads.emplace_back([&slot, p] { slot = &p->Regexp(); });
  for (std::thread& t : threads) t.join();
  for (const RE2* re : seen) EXPECT_EQ(re, seen[0]);
  EXPECT_TRUE(RE2::FullMatch("00:1a:2B:3c:4D:5e", *seen[0]));
}

TEST_F(DefaultPatternsTest, TellingRowsAreAsDocumented) {
  std::map<std::string, std::string> want = {
      {"DATA", ".*?"},
      {"GREEDYDATA", ".*"},
      {"NOTSPACE", "\\S+"},
      {"SPACE", "\\s*"},
      {"WORD", "\\b\\w+\\b"},
      {"UUID", "%{HEXDIGIT}{8}-(?:%{HEXDIGIT}{4}-){3}%{HEXDIGIT}{12}"},
      {"INT", "[+-]?(?:[0-9]+)"},
      {"NUMBER", "%{BASE10NUM}"},
      {"MAC", "%{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC}"},
      {"IPV4INT", "25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9]"},
      {"IPV4", "\\b(?:(?:%{IPV4INT})\\.){3}(?:%{IPV4INT})\\b"},
      {"IP", "%{IPV6}|%{IPV4}"},
      {"URI", "%{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?"},
      {"TIMESTAMP_ISO8601",
       "%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?"},
      {"SYSLOGTIMESTAMP", "%{MONTH} +%{MONTHDAY} %{TIME}"},
      {"HTTPDATE", "%{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{TZOFFSET}"},
      {"NS", "%{NOTSPACE}"},
      {"QS", "%{QUOTEDSTRING}"},
      {"HOST", "%{HOSTNAME}"},
      {"PID", "%{POSINT}"},
      {"USER", "%{USERNAME}"},
  };
  for (const auto& [name, source] : want) {
    ASSERT_NE(env().Lookup(name), nullptr) << name;
    EXPECT_EQ(env().Lookup(name)->source(), source) << name;
  }
  // Plain groups of the source show up as unnamed entries.
  for (const char* name : {"HOSTNAME", "UNIXPATH", "TTY", "IPV6"}) {
    const auto& names = env().Lookup(name)->names();
    EXPECT_FALSE(names.empty()) << name;
    for (const auto& n : names) EXPECT_EQ(n, "") << name;
  }
}

struct Samples {
  const char* name;
  std::vector<std::string> match;
  std::vector<std::string> no_match;
};

// Whole-text matches: each sample is matched against the entire expression.
const Samples kSamples[] = {
    {"DATA", {"", "anything at all", "a\tb"}, {"two\nlines"}},
    {"GREEDYDATA", {"", "anything at all"}, {"two\nlines"}},
    {"NOTSPACE", {"abc", "a/b:c", "\xC3\xA9t\xC3\xA9"}, {"", "a b", "tab\there"}},
    {"SPACE", {"", " ", " \t  "}, {"x", " x "}},
    {"WORD", {"hello", "snake_case_1", "42"}, {"", "two words", "dash-ed"}},
    {"QUOTEDSTRING",
     {R"("hello world")", R"("say \"hi\"")", R"('it\'s')", R"("")", R"('')", R"("a\\")"},
     {"unquoted", R"("unterminated)", R"("mixed')", R"("a"b")"}},
    {"HEXDIGIT", {"0", "a", "F"}, {"g", "12", ""}},
    {"UUID",
     {"123e4567-e89b-12d3-a456-426614174000", "00000000-0000-0000-0000-000000000000",
      "A987FBC9-4BED-3078-CF07-9141BA07C9F3"},
     {"123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
      "g23e4567-e89b-12d3-a456-426614174000"}},

    {"INT", {"0", "42", "-7", "+300"}, {"", "4.2", "1e3", "--1", "x1"}},
    {"BASE10NUM", {"42", "-3.14", "+0.5", ".5"}, {"", "1.", "1e5", "1.2.3", "abc"}},
    {"NUMBER", {"42", "-3.14", ".5"}, {"", "1,5", "one"}},
    {"BASE16NUM", {"ff", "0x1F", "-0xA0", "DEADbeef"}, {"", "0x", "0xZZ", "12g"}},
    {"POSINT", {"1", "42", "1000"}, {"0", "-1", "007", "1.5", ""}},
    {"NONNEGINT", {"0", "42", "007"}, {"-1", "+1", "1.5", ""}},

    {"CISCOMAC", {"0123.4567.89ab", "ABCD.EF01.2345"}, {"0123.4567", "0123-4567-89ab", "0123.4567.89ag"}},
    {"WINDOWSMAC", {"01-23-45-67-89-AB"}, {"01:23:45:67:89:AB", "01-23-45-67-89", "01-23-45-67-89-GG"}},
    {"COMMONMAC", {"01:23:45:67:89:ab"}, {"01-23-45-67-89-ab", "01:23:45:67:89", "1:23:45:67:89:ab"}},
    {"MAC",
     {"0123.4567.89ab", "01-23-45-67-89-AB", "01:23:45:67:89:ab"},
     {"01:23-45:67:89:ab", "0123:4567:89ab", "not a mac"}},
    {"IPV6",
     {"::", "::1", "1::", "fe80::1", "2001:db8::8a2e:370:7334", "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
      "1:2:3:4:5:6:7:8", "1::8", "1:2:3:4:5:6:7::", "::ffff:192.168.1.1", "64:ff9b::10.0.0.1", "fe80::1%eth0"},
     {"", ":::", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "g::1", "192.168.1.1", "::ffff:256.1.1.1",
      "1:2:3:4:5:6:7"}},
    {"IPV4INT", {"0", "9", "10", "99", "100", "199", "249", "255"}, {"256", "300", "01", "1000", ""}},
    {"IPV4",
     {"0.0.0.0", "10.1.2.3", "192.168.0.1", "255.255.255.255"},
     {"256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "a.b.c.d"}},
    {"IP", {"10.0.0.1", "::1", "2001:db8::1"}, {"10.0.0.256", "example.com", ""}},
    {"HOSTNAME",
     {"localhost", "example.com", "my-host.eu-west-1.example.org", "example.com.", "1.2.3.4"},
     {"-bad.example.com", "under_score.com", "two words", "a..b", ""}},
    {"IPORHOST", {"10.0.0.1", "::1", "www.example.com"}, {"bad host", "x_y", ""}},
    {"HOSTPORT", {"example.com:8080", "10.0.0.1:443"}, {"example.com", "example.com:0", "host:http"}},

    {"USERNAME", {"root", "john.doe", "svc-account_1"}, {"john doe", "user@example.com", ""}},
    {"UNIXPATH", {"/", "/var/log/syslog", "/tmp/a.b,c~d+e", "/weird\\ path"}, {"var/log", "", "/a b"}},
    {"WINPATH",
     {"C:\\Windows\\System32", "C:\\", "\\\\server\\share\\file.txt"},
     {"C:/Windows", "Windows", "C:", "C:\\a*b"}},
    {"PATH", {"/usr/bin", "D:\\data\\x.log"}, {"relative/path", ""}},
    {"TTY", {"/dev/pts/0", "/dev/tty1", "/dev/ttyS0", "/dev/ttyp1"}, {"/dev/sda1", "/dev/pts", "tty1"}},
    {"URIPROTO", {"http", "https", "svn+ssh", "s3", "coap.tcp"}, {"1http", "h", "ht tp", ""}},
    {"URIHOST", {"example.com", "example.com:8080", "10.0.0.1:443"}, {"example.com:", "example.com:x", ""}},
    {"URIPATH", {"/", "/index.html", "/a/b;c=d/%20e", "/~user/x(1).txt"}, {"index.html", "/a b", "/a?b", ""}},
    {"URIPARAM", {"?", "?q=x", "?a=1&b=[2]"}, {"q=x", "?a b"}},
    {"URIPATHPARAM", {"/search?q=grok", "/plain/path"}, {"?q=x", "search", ""}},
    {"URI",
     {"http://example.com", "https://user:secret@example.com:8443/path/to?q=1&r=2",
      "ftp://ftp.example.org/pub/file.txt", "s3://bucket/key", "file:///etc/hosts", "http://10.0.0.1:8080/"},
     {"example.com/path", "http//example.com", "://example.com", "http://exa mple.com"}},

    {"MONTH", {"Jan", "January", "Sep", "September", "May"}, {"jan", "Janu", "Foo", "13"}},
    {"MONTHNUM", {"1", "01", "9", "12"}, {"0", "00", "13", "1a"}},
    {"MONTHNUM2", {"01", "09", "12"}, {"1", "13", "00"}},
    {"MONTHDAY", {"1", "01", "09", "15", "29", "31"}, {"0", "00", "32", "40"}},
    {"DAY", {"Mon", "Monday", "Thu", "Sunday"}, {"Mo", "Funday", "mon"}},
    {"YEAR", {"2024", "99", "1970"}, {"202", "20245", "year"}},
    {"HOUR", {"0", "00", "9", "13", "23"}, {"24", "30", "-1"}},
    {"MINUTE", {"00", "07", "59"}, {"5", "60", "99"}},
    {"SECOND", {"00", "5", "59", "60", "59.123", "05,5"}, {"61", "75", "1.2.3"}},
    {"KITCHEN", {"3:04PM", "11:30am", "12:00 AM", "09:15pm"}, {"13:04PM", "3:04", "3:4PM", "0:30AM"}},
    {"TIME", {"15:04:05", "00:00:00", "9:30:00", "15:04:05.123456"}, {"15:04", "24:00:00", "15:60:00", "15:04:61"}},
    {"DATE_US", {"12/31/2024", "1/2/24", "01-02-2024"}, {"31/12/2024", "2024-12-31", "13/01/2024"}},
    {"DATE_EU", {"31/12/2024", "31.12.2024", "1-2-24"}, {"12/31/2024", "2024.12.31", "32.01.2024"}},
    {"ISO8601_TIMEZONE", {"Z", "+02:00", "-0700", "+0530"}, {"+05", "z", "UTC", "+2400"}},
    {"ISO8601_SECOND", {"00", "59", "60", "30.5"}, {"61", "x"}},
    {"TIMESTAMP_ISO8601",
     {"2024-01-15T10:30:00Z", "2024-01-15 10:30:00.123+01:00", "2024-01-15T10:30", "2024-1-5T1030-0500",
      "2024-01-15T10:30:45.999999999Z"},
     {"2024/01/15 10:30", "2024-13-15T10:30:00Z", "2024-01-15", "15-01-2024T10:30:00Z"}},
    {"DATE", {"12/31/2024", "31.12.2024"}, {"2024-12-31", "31.13.2024"}},
    {"DATETIME",
     {"12/31/2024 23:59:59", "31.12.2024-23:59:59"},
     {"12/31/2024", "2024-12-31 23:59:59", "12/31/2024 23:59"}},
    {"TZ", {"UTC", "GMT", "PST", "PDT", "CEST", "MSK"}, {"pst", "PACIFIC", "Z", "+0100"}},
    {"TZOFFSET", {"-0700", "+0530", "+0000"}, {"0700", "+07:00", "+2500", "+07"}},
    {"TIMESTAMP_RFC822",
     {"Mon, 02 Jan 06 15:04 MST", "02 Jan 06 15:04 MST", "Mon Jan 2 2006 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 -0700"},
     {"2006-01-02 15:04 MST", "Mon, 02 Jan 06 MST", "Mon, 02 Foo 06 15:04 MST"}},
    {"TIMESTAMP_RFC2822",
     {"Mon, 02 Jan 2006 15:04:05 -0700", "Tue, 1 Jul 2003 10:52:37 +0200", "02 Jan 2006 15:04 GMT"},
     {"Mon, 02 Jan 2006 15:04:05", "Mon Jan 02 2006 15:04:05 -0700", "2006-01-02T15:04:05Z"}},
    {"TIMESTAMP_OTHER",
     {"Mon Jan  2 15:04:05 MST 2006", "Tue Dec 31 23:59:59 UTC 2024"},
     {"Mon Jan 2 15:04:05 2006", "Mon, 02 Jan 2006 15:04:05 -0700"}},
    {"TIMESTAMP_EVENTLOG", {"20060102150405", "20241231235959"}, {"2006-01-02 15:04:05", "20060102", "20061302150405"}},
    {"SYSLOGTIMESTAMP",
     {"Jan  2 15:04:05", "Dec 31 23:59:59", "Oct 11 22:14:15"},
     {"2024 Jan 2 15:04:05", "Jan 2 15:04", "01 2 15:04:05"}},
    {"HTTPDATE",
     {"10/Oct/2000:13:55:36 -0700", "01/Jan/2024:00:00:00 +0000"},
     {"10/10/2000:13:55:36 -0700", "10/Oct/2000 13:55:36 -0700", "10/Oct/2000:13:55:36"}},

    {"NS", {"token", "a:b/c"}, {"a b", ""}},
    {"QS", {R"("quoted")", "'single'"}, {"bare", R"("open)"}},
    {"HOST", {"example.com", "localhost"}, {"bad_host", "a b"}},
    {"PID", {"1", "4242"}, {"0", "-5", "pid"}},
    {"USER", {"root", "ec2-user"}, {"two words", "a@b"}},
};

TEST_F(DefaultPatternsTest, EveryPatternMatchesWhatItsNameSays) {
  std::set<std::string> covered;
  for (const Samples& s : kSamples) {
    covered.insert(s.name);
    const Pattern* p = env().Lookup(s.name);
    ASSERT_NE(p, nullptr) << s.name;
    EXPECT_FALSE(s.match.empty() || s.no_match.empty()) << s.name;
    for (const std::string& text : s.match) {
      EXPECT_TRUE(RE2::FullMatch(text, p->Regexp())) << s.name << " should match " << text;
    }
    for (const std::string& text : s.no_match) {
      EXPECT_FALSE(RE2::FullMatch(text, p->Regexp())) << s.name << " should not match " << text;
    }
  }
  for (const auto& [name, p] : env().patterns()) EXPECT_TRUE(covered.contains(name)) << name;
}

// The named fields of a whole-text match of `p`; empty when it does not match.
std::map<std::string, std::string> Fields(const Pattern& p, std::string_view text) {
  const RE2& re = p.Regexp();
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  std::map<std::string, std::string> fields;
  if (!re.Match(text, 0, text.size(), RE2::ANCHOR_BOTH, groups.data(), static_cast<int>(groups.size()))) {
    return fields;
  }
  for (size_t i = 0; i < p.names().size(); ++i) {
    if (!p.names()[i].empty()) fields[p.names()[i]] = std::string(groups[i + 1]);
  }
  return fields;
}

// Patterns used inside larger expressions, where leftmost-first matching and
// the groups around each expansion matter.
TEST_F(DefaultPatternsTest, WorkInsideLogLineExpressions) {
  Env env;
  // The default environment's patterns are referred to by copying its text.
  ASSERT_FALSE(env.ReadPatterns(DefaultPatterns()));
  ASSERT_FALSE(env.Set("COMMONLOG", R"(%{IPORHOST:client} %{USER:ident} %{USER:auth} \[%{HTTPDATE:ts}\] )"
                                    R"("%{WORD:verb} %{URIPATHPARAM:request} HTTP/%{NUMBER:httpversion}" )"
                                    R"(%{POSINT:status} (?:%{NONNEGINT:bytes}|-))"));
  std::string line = R"(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif?x=1 HTTP/1.0" 200 2326)";
  EXPECT_EQ(Fields(*env.Lookup("COMMONLOG"), line),
            (std::map<std::string, std::string>{{"client", "127.0.0.1"},
                                                {"ident", "-"},
                                                {"auth", "frank"},
                                                {"ts", "10/Oct/2000:13:55:36 -0700"},
                                                {"verb", "GET"},
                                                {"request", "/apache_pb.gif?x=1"},
                                                {"httpversion", "1.0"},
                                                {"status", "200"},
                                                {"bytes", "2326"}}));

  ASSERT_FALSE(env.Set("SYSLOGLINE",
                       R"(%{SYSLOGTIMESTAMP:ts} %{HOST:host} %{WORD:prog}(?:\[%{PID:pid}\])?: %{GREEDYDATA:msg})"));
  EXPECT_EQ(Fields(*env.Lookup("SYSLOGLINE"), "Oct  1 22:14:15 mymachine su[230]: 'su root' failed on /dev/pts/8"),
            (std::map<std::string, std::string>{{"ts", "Oct  1 22:14:15"},
                                                {"host", "mymachine"},
                                                {"prog", "su"},
                                                {"pid", "230"},
                                                {"msg", "'su root' failed on /dev/pts/8"}}));

  // DATA is lazy, GREEDYDATA is not.
  ASSERT_FALSE(env.Set("LAZY", "%{DATA:a},%{GREEDYDATA:b}"));
  ASSERT_FALSE(env.Set("GREEDY", "%{GREEDYDATA:a},%{GREEDYDATA:b}"));
  std::string a, b;
  ASSERT_TRUE(RE2::FullMatch("x,y,z", env.Lookup("LAZY")->Regexp(), &a, &b));
  EXPECT_EQ(a + "|" + b, "x|y,z");
  ASSERT_TRUE(RE2::FullMatch("x,y,z", env.Lookup("GREEDY")->Regexp(), &a, &b));
  EXPECT_EQ(a + "|" + b, "x,y|z");

  // An IP found inside text, alternation kept within its group.
  ASSERT_FALSE(env.Set("CLIENT", "client=%{IP:ip} port=%{POSINT:port}"));
  std::string ip, port;
  EXPECT_TRUE(RE2::PartialMatch("... client=2001:db8::1 port=443 ...", env.Lookup("CLIENT")->Regexp(), &ip, &port));
  EXPECT_EQ(ip, "2001:db8::1");
  EXPECT_TRUE(RE2::PartialMatch("client=10.1.2.3 port=80", env.Lookup("CLIENT")->Regexp(), &ip, &port));
  EXPECT_EQ(ip, "10.1.2.3");
}

}  // namespace
}  // namespace sorvik::gork
