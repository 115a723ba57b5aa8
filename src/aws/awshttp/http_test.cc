#include "aws/awshttp/http.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "aws/awshttp/connection_internal.h"
#include "aws/awstesting/scripted_server.h"
#include "aws/awstesting/standin.h"
#include "core/descriptors/descriptors.h"

namespace sorvik::awshttp {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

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
  for (const char* bad :
       {"lambda.us-east-1.amazonaws.com", "ftp://x", "https://", "https://h/p?q=1", "https://user@h"}) {
    EXPECT_FALSE(ParseUrl(bad).ok()) << bad;
  }
  // Escapes stay as written; a port must be digits.
  auto escaped = ParseUrl("http://h/a%2Fb");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->path, "/a%2Fb");
  for (const char* bad : {"http://h:port/", "http://h/%zz", "http://[not-v6]/"}) {
    auto u = ParseUrl(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_THAT(u.error().message(), HasSubstr("not a URL")) << bad;
  }
  auto secret = ParseUrl("https://user:TOPSECRET@proxy.example/");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message().find("TOPSECRET"), std::string::npos) << secret.error().message();
}

// An operation's path goes after BasePath; Text is what logs show.
TEST(Url, BasePathAndText) {
  struct Case {
    const char* url;
    const char* base_path;
    const char* text;
  };
  const Case cases[] = {
      {"https://lambda.eu-west-1.amazonaws.com", "", "https://lambda.eu-west-1.amazonaws.com"},
      {"https://lambda.eu-west-1.amazonaws.com/", "", "https://lambda.eu-west-1.amazonaws.com"},
      {"http://127.0.0.1:9000/base", "/base", "http://127.0.0.1:9000/base"},
      {"http://127.0.0.1:9000/base/", "/base", "http://127.0.0.1:9000/base/"},
      {"http://[::1]:9000/a%2Fb/", "/a%2Fb", "http://[::1]:9000/a%2Fb/"},
  };
  for (const Case& c : cases) {
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(u->BasePath(), c.base_path) << c.url;
    EXPECT_EQ(u->Text(), c.text) << c.url;
  }
}

TEST(HostHelpers, Loopback) {
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1:9"));
  EXPECT_TRUE(IsLoopbackHost("[::1]:9"));
  EXPECT_TRUE(IsLoopbackHost("LOCALHOST"));
  EXPECT_TRUE(IsLoopbackHost("127.1.2.3:9"));
  EXPECT_TRUE(IsLoopbackHost("[0:0::1]"));
  EXPECT_TRUE(IsLoopbackHost("bucket.LocalHost.:9"));
  EXPECT_FALSE(IsLoopbackHost("localhost.example.com"));
  EXPECT_FALSE(IsLoopbackHost("169.254.170.2"));
  // A name that merely starts like a loopback address can point anywhere.
  EXPECT_FALSE(IsLoopbackHost("127.example.com"));
  EXPECT_FALSE(IsLoopbackHost("127.0.0.1.nip.io:80"));
  // An address the system's resolver would not read as one is a name.
  EXPECT_FALSE(IsLoopbackHost("[::1%25lo]:9"));
  EXPECT_FALSE(IsLoopbackHost("[::ffff:127.0.0.1]"));
  EXPECT_FALSE(IsLoopbackHost("127.000.0.1"));
}

// ---- loopback servers ----

// The proxy variables are cleared for every transport test (a developer's
// own proxy settings must not steer loopback requests) and put back after.
class ScopedEnv {
 public:
  ScopedEnv() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      Unset(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using RawServer = awstesting::ScriptedServer;

RawServer::Reply Ok(std::string body) { return awstesting::OkReply(std::move(body)); }

HttpRequest Get(const RawServer& server, std::string path = "/") {
  HttpRequest r;
  r.scheme = "http";
  r.host = server.host();
  r.path = std::move(path);
  return r;
}

class TransportTest : public ::testing::Test {
 protected:
  ScopedEnv env_;
};

TEST_F(TransportTest, SendsExactlyTheRequestsHeadersPlusHostAndLength) {
  RawServer server([](const std::string&) { return Ok("{}"); });
  Transport t;
  HttpRequest req = Get(server, "/2015-03-31/functions/f%3Ax/invocations");
  req.method = "POST";
  req.query = "Qualifier=live";
  req.headers = {{"X-Amz-Date", "20240105T000000Z"},
                 {"Authorization", "AWS4-HMAC-SHA256 x"},
                 {"X-Empty", ""},
                 {"content-length", "999"}};
  req.body = "{\"a\":1}";
  auto resp = t.Send(req, {});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  // No Content-Type, Accept, Expect or User-Agent of the transport's own; the
  // Host keeps the non-default port, as the signature covers it; the body's
  // true length replaces a stale one.
  EXPECT_EQ(server.requests()[0],
            fmt::format("POST /2015-03-31/functions/f%3Ax/invocations?Qualifier=live HTTP/1.1\r\n"
                        "Host: 127.0.0.1:{}\r\nX-Amz-Date: 20240105T000000Z\r\n"
                        "Authorization: AWS4-HMAC-SHA256 x\r\nX-Empty:\r\nContent-Length: 7\r\n\r\n{{\"a\":1}}",
                        server.port()));

  // GET carries no body and no length; a Host set by the caller is kept.
  req = Get(server);
  req.headers = {{"Host", "signed.example:1234"}};
  req.body = "ignored";
  ASSERT_TRUE(t.Send(req, {}).ok());
  EXPECT_EQ(server.requests()[1], "GET / HTTP/1.1\r\nHost: signed.example:1234\r\n\r\n");

  // A line break in a header would split the request: refused before sending.
  req.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  auto bad = t.Send(req, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(PermanentFailure()));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TransportTest, ResponseFramingAndHeaders) {
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    std::string want_body;
    std::vector<Header> want_headers;
  };
  const std::string big(3 << 20, 'x');
  const Case cases[] = {
      {"content-length, headers lower-cased in arrival order",
       "HTTP/1.1 200 OK\r\nZ-Last: 1\r\nX-Amz-Function-Error:  Unhandled \r\nContent-Length: 5\r\n\r\nhello",
       false,
       "hello",
       {{"z-last", "1"}, {"x-amz-function-error", "Unhandled"}, {"content-length", "5"}}},
      {"interim 100 Continue leaves nothing behind",
       "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\nok",
       false,
       "ok",
       {{"content-length", "2"}}},
      {"chunked, with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nB\r\n, chunked!!\r\n0\r\nX-Trailer: "
       "t\r\n\r\n",
       false,
       "hello, chunked!!",
       {{"transfer-encoding", "chunked"}, {"x-trailer", "t"}}},
      {"close-delimited", "HTTP/1.1 200 OK\r\nX-A: b\r\n\r\nuntil the end", true, "until the end", {{"x-a", "b"}}},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nX-A: b\r\n\r\n", false, "", {{"x-a", "b"}}},
      {"large body",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       false,
       big,
       {{"content-length", std::to_string(big.size())}}},
      {"bare LF line ends, folded header, equal repeated lengths",
       "HTTP/1.1 200 OK\nX-Fold: a\n  b\nContent-Length: 3, 3\n\nabc",
       false,
       "abc",
       {{"x-fold", "a b"}, {"content-length", "3, 3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return RawServer::Reply{c.reply, c.close}; });
    Transport t;
    auto resp = t.Send(Get(server), {});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body.size(), c.want_body.size());
    EXPECT_TRUE(resp->body == c.want_body);
    EXPECT_EQ(resp->headers, c.want_headers);
    // Every framing leaves the connection usable, or closed and replaced.
    resp = t.Send(Get(server), {});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_TRUE(resp->body == c.want_body);
    EXPECT_EQ(server.connections(), c.close ? 2 : 1);
  }

  RawServer head_server(
      [](const std::string&) { return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}; });
  Transport t;
  HttpRequest head = Get(head_server);
  head.method = "HEAD";
  auto resp = t.Send(head, {});  // HEAD's length announces a body that is not sent
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(resp->status_code, 200);
}

TEST_F(TransportTest, KeepsTheConnectionAndRecoversWhenTheServerDropsIt) {
  std::atomic<int> served = 0;
  RawServer server([&](const std::string&) {
    int n = ++served;
    RawServer::Reply r = Ok(std::to_string(n));
    // Closes silently after its second answer and after each of the
    // following two, but only once the client had a chance to send again.
    r.close = n == 2 || n == 3;
    r.linger_ms = n == 3 ? 200 : 0;
    if (n == 4) r.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n4";
    return r;
  });
  TransportPool pool;
  for (int i = 1; i <= 5; ++i) {
    auto resp = pool.Send(Get(server), {});
    ASSERT_TRUE(resp.ok()) << i << ": " << resp.error().message();
    EXPECT_EQ(resp->body, std::to_string(i));
  }
  // 1-2 on the first connection; 3 on the second (the server's close was
  // noticed before reuse); 4 first went out on the second connection, which
  // the server closed without answering, and again on a third; 5 on a fourth
  // after "Connection: close".
  EXPECT_EQ(server.connections(), 4);
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(TransportTest, ConnectionRefusedNamesTheHostAndIsRetryable) {
  Transport t;
  HttpRequest req;
  req.scheme = "http";
  req.host = "127.0.0.1:1";
  req.method = "POST";
  int announced = 0;
  TransportOptions options;
  options.on_request_write = [&] { ++announced; };
  auto resp = t.Send(req, options);
  ASSERT_FALSE(resp.ok());
  const Error& err = resp.error();
  EXPECT_FALSE(err.Is(PermanentFailure()));
  // Nothing went out, so even a POST may go again.
  EXPECT_FALSE(err.Is(RequestWritten()));
  EXPECT_TRUE(MayResend(req, err));
  EXPECT_EQ(announced, 0);
  EXPECT_THAT(err.message(),
              AllOf(StartsWith("send request failed: POST http://127.0.0.1:1/: "), HasSubstr("127.0.0.1 port 1")));
}

TEST_F(TransportTest, BadTargetsAreNotRetryable) {
  for (const auto& [scheme, host] : std::vector<std::pair<std::string, std::string>>{{"ftp", "127.0.0.1:1"},
                                                                                     {"http", ""},
                                                                                     {"http", "127.0.0.1:99999"},
                                                                                     {"http", "127.0.0.1:x"},
                                                                                     {"https", "::1"},
                                                                                     {"http", "a b"}}) {
    Transport t;
    HttpRequest req;
    req.scheme = scheme;
    req.host = host;
    auto resp = t.Send(req, {});
    ASSERT_FALSE(resp.ok()) << scheme << "://" << host;
    EXPECT_TRUE(resp.error().Is(PermanentFailure())) << resp.error().message();
  }
}

TEST_F(TransportTest, TotalTimeoutBoundsTheWaitAndZeroMeansNone) {
  RawServer server([](const std::string& req) {
    RawServer::Reply r = Ok("late");
    r.delay_ms = req.starts_with("GET /slow") ? 1500 : 400;
    return r;
  });
  Transport t;
  TransportOptions options;
  options.connect_timeout = std::chrono::milliseconds(100);
  // A slow answer is awaited past the connect timeout when there is no total.
  auto resp = t.Send(Get(server, "/"), options);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "late");

  options.total_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  resp = t.Send(Get(server, "/slow"), options);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.ok());
  EXPECT_FALSE(resp.error().Is(PermanentFailure()));
  EXPECT_THAT(resp.error().message(), HasSubstr("timed out (total timeout of 300 ms)"));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// A listener whose backlog is full drops further connection attempts, so a
// connect to it hangs as it would towards a silent firewall or a
// black-holed route.
class BlackHole {
 public:
  BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      descriptors::SetNonBlocking(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
  }
  ~BlackHole() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(TransportTest, ConnectTimeoutWhenNobodyAccepts) {
  BlackHole hole;
  Transport t;
  HttpRequest req;
  req.scheme = "http";
  req.host = fmt::format("127.0.0.1:{}", hole.port());
  TransportOptions options;
  options.connect_timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto resp = t.Send(req, options);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.ok());
  EXPECT_FALSE(resp.error().Is(PermanentFailure()));
  EXPECT_FALSE(resp.error().Is(RequestWritten()));
  EXPECT_THAT(resp.error().message(), HasSubstr("timed out (connect timeout of 200 ms)"));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(Connect, AnAddressThatSwallowsAttemptsDoesNotCostTheBudget) {
  BlackHole hole;
  RawServer live([](const std::string&) { return Ok("x"); });
  auto swallowing = *SocketAddress::FromLiteral("127.0.0.1", hole.port());
  auto answering = *SocketAddress::FromLiteral("127.0.0.1", live.port());
  const Deadline deadline{Clock::now() + std::chrono::seconds(5), "connect timeout of 5000 ms"};
  for (const auto& order : {std::vector{swallowing, answering}, std::vector{answering, swallowing},
                            std::vector{swallowing, swallowing, answering}}) {
    auto start = Clock::now();
    auto conn = Connection::Connect(order, "example", 443, deadline);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
  // Every address failing at once: the last reason, not a timeout.
  RawServer closed([](const std::string&) { return Ok("x"); }, nullptr, /*listening=*/false);
  auto conn = Connection::Connect({*SocketAddress::FromLiteral("127.0.0.1", closed.port())}, "example", 443, deadline);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "failed to connect to example port 443: Connection refused");
  EXPECT_FALSE(conn.error().Is(TimedOut()));
  // Names are looked up (localhost from the hosts file, no DNS traffic).
  EXPECT_TRUE(Connection::Dial("localhost", live.port(), deadline).ok());
}

// ---- TLS ----

// A throw-away certificate for "localhost" (no IP address in it), made with
// the openssl tool once per test run.
struct TestCert {
  std::string dir, cert, key;
};

const TestCert& Cert() {
  static TestCert c = [] {
    TestCert t;
    t.dir = (std::filesystem::temp_directory_path() / fmt::format("awshttp-test-{}", getpid())).string();
    std::filesystem::create_directories(t.dir);
    t.cert = t.dir + "/cert.pem";
    t.key = t.dir + "/key.pem";
    std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout {} -out {} >/dev/null 2>&1",
        t.key, t.cert);
    if (std::system(cmd.c_str()) != 0) t.cert.clear();
    static std::string made = t.dir;
    std::atexit([] { std::filesystem::remove_all(made); });
    return t;
  }();
  return c;
}

class TlsServerCtx {
 public:
  TlsServerCtx() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, Cert().cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, Cert().key.c_str(), SSL_FILETYPE_PEM);
  }
  ~TlsServerCtx() { SSL_CTX_free(ctx_); }
  SSL_CTX* get() { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

class TlsTest : public TransportTest {
 protected:
  void SetUp() override { ASSERT_FALSE(Cert().cert.empty()) << "openssl could not make a test certificate"; }
  TlsServerCtx tls_;
};

TEST_F(TlsTest, VerifiesAgainstTheBundleAndHostName) {
  RawServer server([](const std::string&) { return Ok("secure"); }, tls_.get());
  TransportOptions trusted;
  trusted.ca_bundle = Cert().cert;
  HttpRequest req;
  req.scheme = "https";
  req.host = fmt::format("localhost:{}", server.port());
  Transport t;
  auto resp = t.Send(req, trusted);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "secure");
  ASSERT_TRUE(t.Send(req, trusted).ok());
  EXPECT_EQ(server.connections(), 1);  // kept across requests over TLS as well

  struct Case {
    const char* name;
    std::string host;
    std::string ca_bundle;
    const char* want;
  };
  const Case cases[] = {
      {"wrong host name", fmt::format("127.0.0.1:{}", server.port()), Cert().cert, "not accepted"},
      {"not in the system's trust store", req.host, "", "not accepted"},
      {"unreadable bundle", req.host, Cert().dir + "/missing.pem", "cannot load CA bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transport fresh;
    HttpRequest r = req;
    r.host = c.host;
    TransportOptions options;
    options.ca_bundle = c.ca_bundle;
    auto failure = fresh.Send(r, options);
    ASSERT_FALSE(failure.ok());
    EXPECT_TRUE(failure.error().Is(PermanentFailure()));
    EXPECT_THAT(failure.error().message(),
                AllOf(StartsWith(fmt::format("send request failed: GET https://{}/: ", c.host)), HasSubstr(c.want)));
  }
  // A server that never completes the handshake is bounded by the connect
  // timeout, which may be passing.
  RawServer plain([](const std::string&) { return Ok("x"); });
  HttpRequest r = req;
  r.host = fmt::format("localhost:{}", plain.port());
  trusted.connect_timeout = std::chrono::milliseconds(300);
  auto failure = t.Send(r, trusted);
  ASSERT_FALSE(failure.ok());
  EXPECT_FALSE(failure.error().Is(PermanentFailure()));
  EXPECT_THAT(failure.error().message(),
              HasSubstr("TLS handshake with localhost timed out (connect timeout of 300 ms)"));
}

// ---- answers that break, over plain TCP and over TLS ----

// Every failure after the request went out: the error says so, and a POST
// may not go again, neither inside the transport nor by its caller.
TEST_F(TlsTest, BrokenAnswersAreNeverResentForAPost) {
  struct Case {
    const char* name;
    RawServer::Reply reply;
    const char* want;
  };
  const std::string big_head = "HTTP/1.1 200 OK\r\n" + std::string(1100, 'X') + ": " + std::string(1100, 'y') + "\r\n";
  std::string huge_head = "HTTP/1.1 200 OK\r\n";
  while (huge_head.size() < (1 << 20) + 4096) huge_head += big_head.substr(17);
  const Case cases[] = {
      {"closed after reading the request", {"", true}, "the server closed the connection without answering"},
      {"reset after reading the request", {"", false, true}, "receive failed"},
      {"half a status line", {"HTTP/1.1 2", true}, "closed the connection before the response was complete"},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, "before the whole body arrived"},
      {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true}, "bad Content-Length \"-1\""},
      {"text length", {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", true}, "bad Content-Length \"abc\""},
      {"conflicting lengths",
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", true},
       "conflicting Content-Length"},
      {"oversized chunk size",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", true},
       "bad chunk size"},
      {"chunk beyond the body limit",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffff\r\n", true},
       "the response body is larger than the limit of 16777216 bytes"},
      {"head over the limit", {huge_head, true}, "header block too large"},
      {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n", true}, "malformed HTTP response: bad status line \"SSH-2.0-OpenSSH\""},
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} over {}", c.name, tls ? "TLS" : "TCP"));
      RawServer server([&](const std::string&) { return c.reply; }, tls ? tls_.get() : nullptr);
      HttpRequest req;
      req.scheme = tls ? "https" : "http";
      req.host = fmt::format("{}:{}", tls ? "localhost" : "127.0.0.1", server.port());
      req.path = "/x";
      req.method = "POST";
      req.body = "{}";
      TransportOptions options;
      options.ca_bundle = Cert().cert;
      int announced = 0;
      options.on_request_write = [&] { ++announced; };
      Transport t;
      auto resp = t.Send(req, options);
      ASSERT_FALSE(resp.ok());
      const Error& err = resp.error();
      EXPECT_THAT(err.message(),
                  AllOf(StartsWith(fmt::format("send request failed: POST {}: ", req.Url())), HasSubstr(c.want)));
      EXPECT_TRUE(err.Is(RequestWritten()));
      EXPECT_FALSE(MayResend(req, err));
      req.method = "GET";
      EXPECT_EQ(MayResend(req, err), !err.Is(PermanentFailure())) << "a GET may go again";
      EXPECT_EQ(announced, 1);
      EXPECT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// A body that runs to the connection's end is whole only when the end was
// announced: over TLS by a close_notify. A bare FIN there is a cut answer.
TEST_F(TlsTest, ABodyToTheConnectionsEndNeedsTheTlsCloseAlert) {
  struct Case {
    const char* name;
    bool tls;
    bool close_notify;
    const char* want_error;  // null: the whole body arrives
  };
  const Case cases[] = {
      {"TLS with close_notify", true, true, nullptr},
      {"TLS with a bare FIN", true, false, "the server closed the connection without a TLS close_notify"},
      {"plain TCP", false, false, nullptr},
  };
  const std::string to_end = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}";
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  for (const Case& c : cases) {
    for (bool runs_to_end : {true, false}) {
      const std::string& answer = runs_to_end ? to_end : sized;
      SCOPED_TRACE(fmt::format("{}, {}", c.name, runs_to_end ? "body to the end" : "sized body"));
      RawServer::Reply reply{answer, true};
      reply.no_close_notify = !c.close_notify;
      RawServer server([&](const std::string&) { return reply; }, c.tls ? tls_.get() : nullptr);
      HttpRequest req;
      req.scheme = c.tls ? "https" : "http";
      req.host = fmt::format("{}:{}", c.tls ? "localhost" : "127.0.0.1", server.port());
      req.path = "/x";
      req.method = "POST";
      req.body = "{}";
      TransportOptions options;
      options.ca_bundle = Cert().cert;
      Transport t;
      auto resp = t.Send(req, options);
      if (c.want_error && runs_to_end) {
        ASSERT_FALSE(resp.ok());
        EXPECT_THAT(resp.error().message(), HasSubstr(c.want_error));
        EXPECT_TRUE(resp.error().Is(RequestWritten()));
        EXPECT_FALSE(MayResend(req, resp.error()));
        EXPECT_EQ(server.requests().size(), 1u);
      } else {
        ASSERT_TRUE(resp.ok()) << resp.error().message();
        EXPECT_EQ(resp->body, runs_to_end ? "{\"status\":\"ok\"}" : "{}");
      }
    }
  }
}

TEST_F(TransportTest, AKeptConnectionThatDiesIsReplacedOnlyForRequestsThatCanBeRepeated) {
  // Each connection serves one answer, stays open a moment, then closes
  // without a word, after the client has sent its next request on it.
  RawServer server([](const std::string&) {
    RawServer::Reply r = Ok("ok");
    r.close = true;
    r.linger_ms = 500;
    return r;
  });
  Transport t;
  ASSERT_TRUE(t.Send(Get(server), {}).ok());
  HttpRequest post = Get(server);
  post.method = "POST";
  post.body = "{}";
  auto lost = t.Send(post, {});
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(lost.error().Is(RequestWritten()));
  EXPECT_EQ(server.connections(), 1) << "the POST went on the kept connection and was not sent again";

  ASSERT_TRUE(t.Send(Get(server), {}).ok());  // a new connection
  auto get = t.Send(Get(server), {});         // on it, it dies, and goes again on a third one
  ASSERT_TRUE(get.ok()) << get.error().message();
  EXPECT_EQ(get->body, "ok");
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(TransportTest, BoundedAnswersAndDeadlinesOnceTheAnswerHasBegun) {
  const std::string chunk = "80000\r\n" + std::string(0x80000, 'c') + "\r\n";
  struct Case {
    const char* name;
    RawServer::Reply reply;
    const char* want;  // empty: success
  };
  const Case cases[] = {
      {"a declared body over the limit fails before it is read",
       {"HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n"},
       "the response body of 314572800 bytes is larger than the limit of 1048576 bytes"},
      {"a chunked body over the limit",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + chunk + "0\r\n\r\n"},
       "the response body is larger than the limit of 1048576 bytes"},
      {"a body to the end over the limit",
       {"HTTP/1.1 200 OK\r\n\r\n" + std::string(0x120000, 'x'), true},
       "the response body is larger than the limit of 1048576 bytes"},
      {"a head that drips",
       {"HTTP/1.1 200 OK\r\nX-Slow: aaaaaaaaaaaaaaa\r\n\r\n", false, false, 0, 0, 17, 100},
       "receiving the response timed out (response head timeout of 300 ms)"},
      {"a body that stalls",
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, false, 0, 0, 40, 600},
       "receiving the response timed out (idle timeout of 300 ms)"},
      {"a late first byte is awaited without limit",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false, 900},
       ""},
      {"a body that trickles but never pauses long",
       {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nabcdefgh", false, false, 0, 0, 38, 50},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return c.reply; });
    TransportOptions options;
    options.max_response_body = 1 << 20;
    options.response_head_timeout = std::chrono::milliseconds(300);
    options.idle_timeout = std::chrono::milliseconds(300);
    Transport t;
    HttpRequest req = Get(server);
    auto start = Clock::now();
    auto resp = t.Send(req, options);
    if (*c.want == '\0') {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->status_code, 200);
      continue;
    }
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(resp.error().message(), HasSubstr(c.want));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

// Reads a streamed body in pieces of `piece` bytes.
ErrorOr<std::string> ReadAll(ResponseBody& body, size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    auto n = body.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST_F(TransportTest, StreamedBodiesArriveInPiecesWithoutACapAndFreeTheConnection) {
  const std::string big(3 << 20, 'b');  // over the cap below, which streamed bodies ignore
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < big.size(); at += 100000) {
    std::string part = big.substr(at, 100000);
    chunked += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
  }
  chunked += "0\r\nX-Trailer: t\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool reused;  // the next request goes on the same connection
  };
  const Case cases[] = {
      {"sized", fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", big.size(), big), true},
      {"chunked", chunked, true},
      {"to the connection's end", "HTTP/1.1 200 OK\r\n\r\n" + big, false},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> served = 0;
    RawServer server([&](const std::string&) {
      RawServer::Reply r{++served == 1 ? c.reply : Ok("next").bytes};
      r.close = served == 1 && !c.reused;
      return r;
    });
    TransportPool pool;
    TransportOptions options;
    options.max_response_body = 1 << 20;
    auto resp = pool.SendStreamed(Get(server), options);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->head.status_code, 200);
    EXPECT_EQ(resp->head.body, "");
    auto body = ReadAll(*resp->body, 7777);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, c.name == std::string("empty") ? "" : big);
    EXPECT_TRUE(resp->body->done());
    EXPECT_EQ(resp->body->bytes_read(), body->size());
    resp->body.reset();
    auto next = pool.Send(Get(server), {});
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(next->body, "next");
    EXPECT_EQ(server.connections(), c.reused ? 1 : 2);
  }
}

TEST_F(TransportTest, AStreamedBodyDroppedEarlyOrCutClosesTheConnection) {
  std::atomic<int> served = 0;
  RawServer server([&](const std::string&) {
    ++served;
    if (served == 1) return Ok(std::string(200000, 'a'));
    if (served == 2) {
      RawServer::Reply r{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"};
      r.close = true;
      return r;
    }
    return Ok("ok");
  });
  Transport t;
  auto first = t.SendStreamed(Get(server, "/first"), {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  char buf[10];
  ASSERT_TRUE(first->body->Read(buf, sizeof buf).ok());
  first->body.reset();  // 199990 bytes unread: the connection cannot carry another request

  auto cut = t.SendStreamed(Get(server, "/cut"), {});
  ASSERT_TRUE(cut.ok()) << cut.error().message();
  auto body = ReadAll(*cut->body, 4);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(),
            fmt::format("reading the response body of GET http://{}/cut after 10 bytes failed: the server closed the "
                        "connection before the whole body arrived",
                        server.host()));
  EXPECT_EQ(cut->body->bytes_read(), 10u);
  auto again = cut->body->Read(buf, sizeof buf);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), body.error().message());
  cut->body.reset();

  auto last = t.Send(Get(server), {});
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(TransportTest, NamesUnderLocalhostReachThisMachine) {
  RawServer server([](const std::string&) { return Ok("here"); });
  HttpRequest req = Get(server);
  req.host = fmt::format("bucket.localhost:{}", server.port());
  auto resp = Transport().Send(req, {});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "here");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0], HasSubstr(fmt::format("\r\nHost: bucket.localhost:{}\r\n", server.port())));
}

// ---- proxies, through the loopback proxy stand-in ----

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProxyTest : public TlsTest {
 protected:
  void SetUp() override {
    TlsTest::SetUp();
    record_ =
        fmt::format("{}/proxy-{}.jsonl", Cert().dir, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(record_);
    auto p = awstesting::StandinProcess::Start("proxy_standin.py", {"--record", record_, "--auth", "alice:s3cret"});
    ASSERT_TRUE(p.ok()) << p.error().message();
    proxy_ = std::move(*p);
  }
  std::string ProxyUrl(const std::string& password = "s3cret") const {
    return fmt::format("http://alice:{}@127.0.0.1:{}", password, proxy_->port());
  }

  std::string record_;
  std::unique_ptr<awstesting::StandinProcess> proxy_;
};

TEST_F(ProxyTest, HttpsTunnelsWithConnectAndTheProxysAnswerStaysOut) {
  RawServer server([](const std::string&) { return Ok("tunnelled"); }, tls_.get());
  env_.Set("HTTPS_PROXY", ProxyUrl());
  env_.Set("HTTP_PROXY", "http://127.0.0.1:1");  // not for https
  TransportOptions options;
  options.ca_bundle = Cert().cert;
  HttpRequest req;
  req.scheme = "https";
  req.host = fmt::format("localhost:{}", server.port());
  req.method = "POST";
  req.body = "payload";
  Transport t;
  for (int i = 0; i < 2; ++i) {
    auto resp = t.Send(req, options);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "tunnelled");
    EXPECT_THAT(resp->headers, ElementsAre(Pair("content-length", "9")));
  }
  auto lines = ReadLines(record_);
  ASSERT_EQ(lines.size(), 1u) << "the tunnel is kept for the second request";
  EXPECT_THAT(lines[0],
              AllOf(HasSubstr(fmt::format("\"method\": \"CONNECT\", \"target\": \"localhost:{}\"", server.port())),
                    HasSubstr("\"proxy_authorization\": \"Basic YWxpY2U6czNjcmV0\"")));
  // The origin sees the request as it would without a proxy.
  EXPECT_THAT(server.requests()[0], AllOf(StartsWith("POST / HTTP/1.1\r\n"), Not(HasSubstr("Proxy-"))));

  // NO_PROXY sends it direct.
  env_.Set("NO_PROXY", "example.com,localhost");
  ASSERT_TRUE(Transport().Send(req, options).ok());
  EXPECT_EQ(ReadLines(record_).size(), 1u);
}

TEST_F(ProxyTest, HttpGoesInAbsoluteFormAndProxyFailuresMaskThePassword) {
  RawServer server([](const std::string&) { return Ok("forwarded"); });
  env_.Set("http_proxy", ProxyUrl());
  HttpRequest req = Get(server, "/p");
  req.query = "a=1";
  auto resp = Transport().Send(req, {});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "forwarded");
  auto lines = ReadLines(record_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], AllOf(HasSubstr(fmt::format("\"target\": \"http://{}/p?a=1\"", server.host())),
                              HasSubstr("\"Host\", \"" + server.host() + "\""),
                              HasSubstr("\"proxy_authorization\": \"Basic YWxpY2U6czNjcmV0\"")));

  // A wrong password: the proxy's 407 is the answer, the password is not shown.
  env_.Set("http_proxy", ProxyUrl("WRONGPASS"));
  resp = Transport().Send(req, {});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status_code, 407);
  env_.Set("HTTPS_PROXY", ProxyUrl("WRONGPASS"));
  req.scheme = "https";
  resp = Transport().Send(req, {});
  ASSERT_FALSE(resp.ok());
  EXPECT_THAT(resp.error().message(), AllOf(HasSubstr("the proxy refused the tunnel"), HasSubstr("407"),
                                            HasSubstr("alice:***@"), Not(HasSubstr("WRONGPASS"))));
  env_.Set("HTTPS_PROXY", "http://alice:WRONGPASS@127.0.0.1:1");
  resp = Transport().Send(req, {});
  ASSERT_FALSE(resp.ok());
  EXPECT_FALSE(resp.error().Is(PermanentFailure()));
  EXPECT_THAT(resp.error().message(),
              AllOf(HasSubstr("proxy http://alice:***@127.0.0.1:1"), Not(HasSubstr("WRONGPASS"))));
}

}  // namespace
}  // namespace sorvik::awshttp
