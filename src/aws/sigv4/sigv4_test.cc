#include "aws/sigv4/sigv4.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/sigv4/sigv4_internal.h"

namespace sorvik::sigv4 {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path SuiteDir() {
  const char* src = std::getenv("SORVIK_SOURCE_DIR");
  return fs::path(src ? src : ".") / "testdata" / "aws-sig-v4-test-suite";
}

// Reads a raw request of the suite. A folded header line (one that starts
// with blanks) is another value of the header above it.
awshttp::HttpRequest ParseRawRequest(const std::string& text) {
  awshttp::HttpRequest req;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  size_t sp = line.find(' ');
  size_t proto = line.rfind(" HTTP/");
  req.method = line.substr(0, sp);
  std::string target = line.substr(sp + 1, proto - sp - 1);
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  req.query = q == std::string::npos ? "" : target.substr(q + 1);
  std::string last_name;
  while (std::getline(in, line)) {
    if (line.empty()) {
      std::stringstream rest;
      rest << in.rdbuf();
      req.body = rest.str();
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      req.headers.emplace_back(last_name, line);
      continue;
    }
    size_t colon = line.find(':');
    last_name = line.substr(0, colon);
    req.headers.emplace_back(last_name, line.substr(colon + 1));
    if (last_name == "Host") req.host = line.substr(colon + 1);
  }
  return req;
}

std::chrono::system_clock::time_point SuiteTime() {
  return std::chrono::system_clock::from_time_t(1440938160);  // 20150830T123600Z
}

TEST(SigV4Suite, EveryCaseMatchesCanonicalRequestStringToSignAndAuthorization) {
  fs::path root = SuiteDir();
  ASSERT_TRUE(fs::exists(root)) << root;
  int cases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".req") continue;
    fs::path base = entry.path();
    base.replace_extension();
    std::string name = base.filename().string();
    SCOPED_TRACE(name);
    awshttp::HttpRequest req = ParseRawRequest(ReadFile(entry.path()));
    Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, ""};
    // The "after" case adds the token once the signature is made, so it
    // must not be part of what is signed.
    if (name == "post-sts-header-before") creds.session_token = *req.GetHeader("X-Amz-Security-Token");
    Signature sig = Sign(req, creds, {"us-east-1", "service", SuiteTime()});
    auto expect_file = [&](const char* ext) {
      fs::path p = base;
      p.replace_extension(ext);
      return ReadFile(p);
    };
    EXPECT_EQ(sig.canonical_request, expect_file(".creq"));
    // The published files of the two form cases disagree with their own
    // canonical requests: the string to sign of the plain case was made
    // without the Content-Length it lists, and that of the "parameters"
    // case from an older request ("charset=utf8"). Their canonical requests
    // are checked above; the plain case's signature is checked without
    // Content-Length.
    if (name == "post-x-www-form-urlencoded-parameters") continue;
    if (name == "post-x-www-form-urlencoded") {
      req.RemoveHeader("Content-Length");
      sig = Sign(req, creds, {"us-east-1", "service", SuiteTime()});
    }
    EXPECT_EQ(sig.string_to_sign, expect_file(".sts"));
    EXPECT_EQ(sig.authorization, expect_file(".authz"));
    EXPECT_EQ(req.GetHeader("Authorization"), sig.authorization);
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

TEST(SigV4, EscapedPathIsEncodedAgainAndDotSegmentsGo) {
  // A function ARN travels escaped in the path; services other than S3
  // sign the escaped form escaped once more.
  EXPECT_EQ(CanonicalPath("/2015-03-31/functions/arn%3Aaws%3Alambda/invocations"),
            "/2015-03-31/functions/arn%253Aaws%253Alambda/invocations");
  EXPECT_EQ(CanonicalPath(""), "/");
  EXPECT_EQ(CanonicalPath("/a/./b/../c//"), "/a/c/");
  EXPECT_EQ(CanonicalQuery("b=2&a=x%2Fy&a=1&c"), "a=1&a=x%2Fy&b=2&c=");
}

// The GET Object example of S3's SigV4 documentation ("Signature
// Calculations for the Authorization Header"), and a key whose path must be
// signed exactly as sent.
TEST(SigV4, S3SignsThePathAsSentAndThePayloadHashHeader) {
  awshttp::HttpRequest req;
  req.method = "GET";
  req.host = "examplebucket.s3.amazonaws.com";
  req.path = "/test.txt";
  req.headers = {{"Range", "bytes=0-9"}};
  Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", {}, ""};
  auto time = std::chrono::system_clock::from_time_t(1369353600);  // 2013-05-24T00:00:00Z
  Signature sig = Sign(req, creds, {"us-east-1", "s3", time, /*s3=*/true});
  EXPECT_EQ(sig.signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(req.GetHeader("X-Amz-Content-Sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THAT(sig.authorization,
              ::testing::EndsWith("Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));

  req.path = "/a%20b%2Bc//./d";
  sig = Sign(req, creds, {"us-east-1", "s3", time, true});
  EXPECT_THAT(sig.canonical_request, ::testing::StartsWith("GET\n/a%20b%2Bc//./d\n"));
}

TEST(SigV4, SessionTokenIsSignedAndStaleHeadersAreReplaced) {
  awshttp::HttpRequest req;
  req.method = "POST";
  req.host = "lambda.us-east-1.amazonaws.com";
  req.path = "/x";
  req.headers = {{"Authorization", "stale"}, {"User-Agent", "ua"}, {"X-Amz-Date", "old"}};
  Credentials creds{"AKID", "SECRET", "TOKEN", {}, ""};
  Signature sig = Sign(req, creds, {"us-east-1", "lambda", SuiteTime()});
  EXPECT_EQ(sig.signed_headers, "host;x-amz-date;x-amz-security-token");
  EXPECT_EQ(req.GetHeader("X-Amz-Security-Token"), "TOKEN");
  EXPECT_EQ(req.GetHeader("X-Amz-Date"), "20150830T123600Z");
  int authz = 0;
  for (const auto& h : req.headers) authz += h.first == "Authorization";
  EXPECT_EQ(authz, 1);
  EXPECT_THAT(sig.authorization, ::testing::HasSubstr("Credential=AKID/20150830/us-east-1/lambda/aws4_request"));
  EXPECT_THAT(sig.authorization, ::testing::Not(::testing::HasSubstr("SECRET")));
}

// The signed host is the Host header the transport sends: without the
// scheme's default port, however the scheme is spelled.
TEST(SigV4, SignedHostIsTheHostHeaderSent) {
  struct Case {
    const char* scheme;
    const char* host;
    const char* sent;
  };
  const Case cases[] = {
      {"https", "example.com:443", "example.com"},  {"HTTPS", "example.com:443", "example.com"},
      {"http", "127.0.0.1:80", "127.0.0.1"},        {"Http", "127.0.0.1:80", "127.0.0.1"},
      {"http", "127.0.0.1:8080", "127.0.0.1:8080"}, {"https", "[::1]:443", "[::1]"},
  };
  for (const Case& c : cases) {
    awshttp::HttpRequest req;
    req.scheme = c.scheme;
    req.host = c.host;
    EXPECT_EQ(req.HostHeader(), c.sent) << c.scheme << " " << c.host;
    Credentials creds{"AKID", "SECRET", "", {}, ""};
    Signature sig = Sign(req, creds, {"us-east-1", "lambda", SuiteTime()});
    EXPECT_THAT(sig.canonical_request, ::testing::HasSubstr(std::string("\nhost:") + c.sent + "\n"))
        << c.scheme << " " << c.host;
  }
}

}  // namespace
}  // namespace sorvik::sigv4
