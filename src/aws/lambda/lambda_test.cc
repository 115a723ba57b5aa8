#include "aws/lambda/lambda.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/documents.h"
#include "aws/awshttp/http.h"
#include "aws/awstesting/scripted_server.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"
#include "core/strings/strings.h"

namespace sorvik::lambda {
namespace {

using awsclient::Config;
using awsclient::Request;
using awsclient::Session;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Parses one JSON object per line, starting at byte `from`. A line that does not parse fails the
// test but is skipped, so the count that comes back can be smaller than the number of lines.
std::vector<std::map<std::string, awsclient::JsonField>> ReadRecords(const std::string& path, size_t from) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  // The clamp makes an offset past the end give an empty text; substr would throw.
  std::string text = ss.str().substr(std::min(from, ss.str().size()));
  std::vector<std::map<std::string, awsclient::JsonField>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto rec = awsclient::ParseJsonObject(line);
    EXPECT_TRUE(rec.ok()) << line;
    if (rec.ok()) out.push_back(*rec);
  }
  return out;
}

// A missing key gives "<absent>", so a comparison fails with a readable value and needs no
// separate check.
std::string Field(const std::map<std::string, awsclient::JsonField>& rec, const std::string& name) {
  auto it = rec.find(name);
  return it == rec.end() ? "<absent>" : it->second.text;
}

class LambdaInvoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs running side by side from writing to the same file.
    record_ = "/tmp/sorvik-lambda-standin-" + std::to_string(getpid()) + ".jsonl";
    auto s = awstesting::StandinProcess::Start(
        "lambda_standin.py",
        {"--record", record_, "--throttle-count", "2", "--delay", "1", "--response", R"({"compacted":true})"});
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Ownership passes to a raw static pointer, which TearDownTestSuite deletes; that stops the
    // process before its record file is removed.
    standin_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    delete standin_;
    std::filesystem::remove(record_);
  }
  void SetUp() override {
    std::ifstream in(record_);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file's present size marks where this test's records will begin. A file that does not
    // exist yet reads as empty and gives 0.
    offset_ = ss.str().size();
    env_.Set("AWS_ACCESS_KEY_ID", "AKIDSTANDIN");
    env_.Set("AWS_SECRET_ACCESS_KEY", "standin-secret");
    env_.Set("AWS_SESSION_TOKEN", "SESSIONTOKENVALUE");
    env_.Set("AWS_REGION", "us-east-1");
    env_.Set("AWS_ENDPOINT_URL_LAMBDA", standin_->url());
  }
  std::vector<std::map<std::string, awsclient::JsonField>> Records() { return ReadRecords(record_, offset_); }

  // A session whose retries wait only a moment.
  Session NewSession(std::vector<Config> overrides = {}) {
    // The short delay goes in ahead of the caller's overrides.
    overrides.insert(overrides.begin(), Config{.retry_base_delay = std::chrono::milliseconds(5)});
    auto s = Session::New(overrides);
    // EXPECT is used because ASSERT returns without a value and so needs a void function; an empty
    // session is returned on failure.
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : Session();
  }

  static awstesting::StandinProcess* standin_;
  static std::string record_;
  size_t offset_ = 0;
  awstesting::ScopedAwsEnv env_;
};
awstesting::StandinProcess* LambdaInvoke::standin_ = nullptr;
std::string LambdaInvoke::record_;

TEST_F(LambdaInvoke, SendsEveryInputFieldSignedAndReadsEveryOutputField) {
  Client client(NewSession());
  InvokeInput in;
  in.FunctionName = "arn:aws:lambda:us-east-1:123456789012:function:sorvik-datacatalog-compactor";
  in.Payload = R"({"AuditParquet":{"Reap":true}})";
  in.ClientContext = "eyJjdXN0b20iOnsiayI6InYifX0=";  // {"custom":{"k":"v"}}
  in.InvocationType = "RequestResponse";
  in.Qualifier = "live";
  in.LogType = "Tail";
  auto out = client.Invoke(in);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->StatusCode, 200);
  EXPECT_EQ(out->Payload, R"({"compacted":true})");
  EXPECT_EQ(out->ExecutedVersion, "$LATEST");
  ASSERT_TRUE(out->LogResult.has_value());
  auto tail = strings::Base64Decode(*out->LogResult);
  ASSERT_TRUE(tail.ok());
  EXPECT_THAT(*tail, AllOf(StartsWith("START RequestId: " + out->RequestID + " Version: $LATEST\n"),
                           HasSubstr("\nREPORT RequestId: " + out->RequestID + "\tDuration: ")));
  // An absent value, not an empty string, is what marks a function that succeeded.
  EXPECT_EQ(out->FunctionError, std::nullopt);

  auto recs = Records();
  // Exactly one record also shows that a successful call is not repeated.
  ASSERT_EQ(recs.size(), 1u);
  auto& r = recs[0];
  EXPECT_EQ(Field(r, "signature_valid"), "true") << Field(r, "signature_error");
  EXPECT_EQ(Field(r, "function_name"), in.FunctionName);
  EXPECT_EQ(Field(r, "qualifier"), "live");
  EXPECT_EQ(Field(r, "payload"), in.Payload);
  EXPECT_EQ(Field(r, "client_context"), *in.ClientContext);
  EXPECT_EQ(Field(r, "invocation_type"), "RequestResponse");
  EXPECT_EQ(Field(r, "log_type"), "Tail");
  EXPECT_EQ(Field(r, "region"), "us-east-1");
  EXPECT_EQ(Field(r, "session_token_present"), "true");
  // Both headers being signed shows that they were in place before the signature was made. One
  // added later would reach the server without being covered.
  EXPECT_THAT(Field(r, "signed_headers"), AllOf(HasSubstr("x-amz-security-token"), HasSubstr("x-amz-client-context")));
}

// The call itself succeeds here, so a caller that looks only at ok() would miss the failure;
// FunctionError has to be read as well.
TEST_F(LambdaInvoke, FunctionErrorIsAnOutputNotAnError) {
  Client client(NewSession());
  auto out = client.Invoke({.FunctionName = "fn-function-error", .Payload = "{}"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->FunctionError, "Unhandled");
  EXPECT_THAT(out->Payload, HasSubstr("\"errorMessage\": \"table db.t: no such table\""));
}

TEST_F(LambdaInvoke, ServiceErrorsRenderAsTheSdksDoAndOnlyThrottlesAreRetried) {
  struct Case {
    const char* function;
    // Left empty, the client's default limit applies, which these cases need to be at least three
    // attempts.
    std::optional<int> max_attempts;
    size_t want_requests;
    std::string want_prefix;  // empty: success
  } cases[] = {
      {"fn-not-found",
       {},
       1,
       "ResourceNotFoundException: Function not found: arn:aws:lambda:us-east-1:123456789012:function:fn-not-found "
       "status code: 404, request id: "},
      {"fn-throttle-recovers", {}, 3, ""},
      {"fn-throttle-gives-up", 2, 2, "TooManyRequestsException: Rate Exceeded. status code: 429, request id: "},
      {"fn-server-error-recovers", {}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Run again for each case to move the offset past the earlier cases' records, so that the
    // count below is this case's alone. Setting the variables again is harmless, since the
    // environment saves only the first value. With a throttle count of 2, two refusals and one
    // success make the three requests expected.
    SetUp();
    Client client(NewSession({Config{.max_attempts = c.max_attempts}}));
    auto out = client.Invoke({.FunctionName = c.function, .Payload = "{}"});
    if (c.want_prefix.empty()) {
      EXPECT_TRUE(out.ok()) << out.error().message();
    } else {
      ASSERT_FALSE(out.ok());
      // The message may reach logs, so it must hold neither the secret key nor the session token,
      // and the next check keeps it to one line.
      EXPECT_THAT(out.error().message(), AllOf(StartsWith(c.want_prefix), Not(HasSubstr("standin-secret")),
                                               Not(HasSubstr("SESSIONTOKENVALUE"))));
      EXPECT_EQ(out.error().message().find('\n'), std::string::npos);
    }
    EXPECT_EQ(Records().size(), c.want_requests);
  }
}

TEST_F(LambdaInvoke, WrongSecretIsRejectedByTheIndependentSignerAndNotRetried) {
  env_.Set("AWS_SECRET_ACCESS_KEY", "not-the-secret");
  Client client(NewSession());
  auto out = client.Invoke({.FunctionName = "f", .Payload = "{}"});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(
      out.error().message(),
      AllOf(StartsWith("InvalidSignatureException: signature check failed: signature mismatch status code: 403"),
            Not(HasSubstr("not-the-secret"))));
  // A single record shows the refusal was final: signing again with the same key could not
  // succeed.
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(LambdaInvoke, ASlowFunctionIsAwaitedPastTheConnectTimeout) {
  // The 300 ms bound covers connecting. A successful answer from the slow function shows that it
  // does not also cut short the wait for a reply.
  Client client(NewSession({Config{.connect_timeout = std::chrono::milliseconds(300)}}));
  auto out = client.Invoke({.FunctionName = "fn-slow", .Payload = "{}"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->StatusCode, 200);
}

// The caller stores the value and the handler looks it up through this one key.
const awsclient::ContextKey<std::string> kSpanKey("span");

TEST_F(LambdaInvoke, SessionHandlersSeeTheRequestAndChangeOnlyItsOwnLists) {
  Session base = NewSession();
  int traced_sends = 0;
  // Captures the local counter by reference, so the counter must outlive the clients that run this
  // handler.
  base.handlers().send.PushFront("tracer.send", [&](Request&) { ++traced_sends; });

  Session traced = base;  // the copy gets the extra build handlers
  // Placed at the front, it runs before the client's own build handler, which copies ClientContext
  // into a header. A change made after that step would not be sent.
  traced.handlers().build.PushFront("test.inject", [](Request& r) {
    auto** in = std::any_cast<InvokeInput*>(&r.input);
    // In a lambda ASSERT returns from the lambda alone; the test body carries on.
    ASSERT_NE(in, nullptr);
    const std::string* span = r.context().Get(kSpanKey);
    if (r.service_name() == "lambda" && r.operation_name() == "Invoke" && span) (*in)->ClientContext = *span;
  });
  // Removes the tracer from the request's own send list during the build phase, before sending
  // starts. The session's list is untouched, as the checks after the call confirm.
  traced.handlers().build.PushFront("test.dedupe", [](Request& r) { r.handlers.send.Remove("tracer.send"); });
  EXPECT_FALSE(base.handlers().build.Contains("test.inject"));

  Client traced_client(traced);
  auto out = traced_client.Invoke({.FunctionName = "f", .Payload = "{}"},
                                  awsclient::Context().With(kSpanKey, std::string("c3Bhbg==")));
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(traced_sends, 0);
  EXPECT_TRUE(traced.handlers().send.Contains("tracer.send"));

  Client plain_client(base);
  ASSERT_TRUE(plain_client.Invoke({.FunctionName = "f", .Payload = "{}"}).ok());
  // The second client comes from the base session, which has no removing handler, so its tracer
  // runs once.
  EXPECT_EQ(traced_sends, 1);

  auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Field(recs[0], "client_context"), "c3Bhbg==");
  EXPECT_EQ(Field(recs[0], "signature_valid"), "true");  // set before signing
  // The plain client sent no client context, so the injection stayed with the copied session.
  EXPECT_EQ(recs[1]["client_context"].kind, awsclient::JsonKind::kNull);
}

TEST(LambdaClient, EndpointFollowsRegionAndFipsSetAfterTheSessionWasMade) {
  awstesting::ScopedAwsEnv env;
  auto session = Session::New({Config{.use_fips_endpoint = true}});
  ASSERT_TRUE(session.ok());
  // The region is set after the session was made but before the client is, and the client takes
  // its copy of the configuration when constructed.
  session->config().region = "us-gov-west-1";
  InvokeInput in;
  InvokeOutput out;
  // The client is a temporary, gone before the checks below, so they rely on the request keeping
  // what it needs. Nothing is sent; only the prepared request is examined.
  Request r = Client(*session).NewInvokeRequest(&in, &out);
  EXPECT_EQ(r.http_request.host, "lambda-fips.us-gov-west-1.amazonaws.com");
  EXPECT_EQ(r.http_request.scheme, "https");
  EXPECT_EQ(r.service_name(), "lambda");
  EXPECT_EQ(r.operation_name(), "Invoke");
}

TEST(LambdaClient, RequestErrorsBeforeTheNetwork) {
  awstesting::ScopedAwsEnv env;
  auto session = Session::New();
  ASSERT_TRUE(session.ok());
  // The three calls remove one obstacle at a time: no region, then no function name, then no
  // credentials. A new client is made for each because an existing one does not see later changes
  // to the session.
  auto out = Client(*session).Invoke({.FunctionName = "f"});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), StartsWith("MissingRegion: could not find region configuration"));

  session->config().region = "us-east-1";
  out = Client(*session).Invoke({.FunctionName = ""});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), HasSubstr("missing required field, InvokeInput.FunctionName"));

  // With the AWS variables cleared, a fresh HOME and instance metadata disabled, there is no
  // source left to give credentials.
  out = Client(*session).Invoke({.FunctionName = "f"});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), StartsWith("NoCredentialProviders"));
}

// Against the in-process scripted server: an invocation goes again only when
// the service never received it or said it did not process it.
TEST(LambdaRetries, OnlyWhatTheServiceRefusedOrNeverReceivedIsSentAgain) {
  using Reply = awstesting::ScriptedServer::Reply;
  // Builds a refusal as the service would state it, with the error code in a header. The body is
  // 16 bytes long, and the length is computed from it so that the framing stays right.
  auto error_reply = [](int status, const char* code) {
    std::string body = R"({"message":"no"})";
    return Reply{fmt::format("HTTP/1.1 {} X\r\nx-amzn-ErrorType: {}\r\nContent-Length: {}\r\n\r\n{}", status, code,
                             body.size(), body)};
  };
  struct Case {
    const char* name;
    // Must not be empty, because the lookup of the last reply subtracts one from the size.
    std::vector<Reply> replies;  // one per request; the last one repeats
    bool refuse_first_connection;
    bool refuse_later;  // attempts after the first find nobody listening
    int want_attempts;
    size_t want_requests;
    const char* want_error;  // empty: success
  };
  // In the first case attempt 1 meets a port that is bound but not listening and attempt 2 is
  // served: two attempts, one request. In "throttled, then refused" attempt 1 gets the 429 and
  // attempts 2 and 3 find no listener: three attempts, still one request.
  const Case cases[] = {
      {"refused first connection", {awstesting::OkReply("{}")}, true, false, 2, 1, ""},
      {"throttled, then ok",
       {error_reply(429, "TooManyRequestsException"), awstesting::OkReply("{}")},
       false,
       false,
       2,
       2,
       ""},
      {"502, then ok", {error_reply(502, "EC2UnexpectedException"), awstesting::OkReply("{}")}, false, false, 2, 2, ""},
      // What the service refused and what never went out left nothing running.
      {"throttled, then refused",
       {error_reply(429, "TooManyRequestsException")},
       false,
       true,
       3,
       1,
       "port 1: Connection refused"},
      {"closed after the request",
       {Reply{"", true}},
       false,
       false,
       1,
       1,
       "the server closed the connection without answering"},
      {"garbled answer",
       {Reply{"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}", true}},
       false,
       false,
       1,
       1,
       "bad Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic because the responder runs on the server's worker threads. Declared before the
    // server, it is destroyed after those threads have been joined.
    std::atomic<size_t> served = 0;
    // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1.
    awstesting::ScriptedServer server(
        [&](const std::string&) { return c.replies[std::min(served++, c.replies.size() - 1)]; }, nullptr,
        !c.refuse_first_connection);
    awstesting::ScopedAwsEnv env;
    env.Set("AWS_ACCESS_KEY_ID", "AKIDSTANDIN");
    env.Set("AWS_SECRET_ACCESS_KEY", "standin-secret");
    env.Set("AWS_REGION", "us-east-1");
    env.Set("AWS_ENDPOINT_URL_LAMBDA", "http://" + server.host());
    auto session = Session::New({Config{.retry_base_delay = std::chrono::milliseconds(5)}});
    ASSERT_TRUE(session.ok());
    InvokeInput in{.FunctionName = "sorvik-datacatalog-compactor", .Payload = "{}"};
    InvokeOutput out;
    Request r = Client(*session).NewInvokeRequest(&in, &out);
    int announced = 0;
    // Counts the attempts that got as far as writing. A refused connection must not count, which
    // is why the total is compared with the requests and not with the attempts.
    r.on_request_write = [&] { ++announced; };
    // Placed at the front of the send list, so it acts before the attempt connects.
    r.handlers.send.PushFront("test.open", [&](Request& req) {
      // Opens the reserved port for the second attempt. Where the server was already accepting,
      // the call does nothing.
      if (req.attempt == 2) server.StartListening();
      // Sends the later attempts to port 1 on loopback, where the test expects a refused
      // connection.
      if (req.attempt >= 2 && c.refuse_later) req.http_request.host = "127.0.0.1:1";
    });
    Error err = r.Send();
    EXPECT_EQ(r.attempt, c.want_attempts);
    EXPECT_EQ(server.requests().size(), c.want_requests);
    EXPECT_EQ(announced, static_cast<int>(c.want_requests));
    if (*c.want_error == '\0') {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_THAT(err.message(),
                  AllOf(StartsWith("RequestError: send request failed: POST "), HasSubstr(c.want_error)));
      // This holds even after a first answer of 429, because the error describes the last attempt,
      // which got no answer.
      EXPECT_FALSE(r.api_error);
      // What may have reached the service says so; what was refused did not.
      EXPECT_EQ(MayHaveStarted(err), !c.refuse_later);
    }
  }
}

}  // namespace
}  // namespace sorvik::lambda
