/*
 * Checks handler lists, contexts, backoff and the whole of Request::Send, including its retries.
 * Most Send cases go through Scripted, which keeps the default validate and sign handlers but
 * replaces the network handler with one that plays back prepared answers. The remaining ones use
 * the default handlers as they are, against a local port expected to refuse connections and a
 * session without a region.
 */
#include "aws/awsclient/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/context.h"
#include "aws/awsclient/credentials.h"
#include "aws/awsclient/session.h"

namespace sorvik::awsclient {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(HandlerList, OrderInsertAtFrontAndRemoveEveryNamed) {
  std::vector<std::string> ran;
  // Captures the label by value, as the parameter is gone when the handler runs, but `ran` by
  // reference, so that all handlers write to one record.
  auto note = [&ran](std::string s) { return [&ran, s](Request&) { ran.push_back(s); }; };
  HandlerList list;
  list.PushBack("b", note("b1"));
  list.PushBack("c", note("c"));
  list.PushBack("b", note("b2"));
  list.PushFront("a", note("a"));
  EXPECT_THAT(list.Names(), ElementsAre("a", "b", "c", "b"));
  EXPECT_EQ(list.Remove("b"), 2);
  EXPECT_EQ(list.Remove("b"), 0);
  EXPECT_THAT(list.Names(), ElementsAre("a", "c"));

  auto info = std::make_shared<ClientInfo>();
  // An empty ClientInfo is enough, since Run is called directly and these handlers never touch the
  // client.
  Request r(info, {}, "Op", "GET", "/");
  list.Run(r, true);
  EXPECT_THAT(ran, ElementsAre("a", "c"));
}

TEST(Context, TypedValuesByKeyIdentity) {
  // Two keys share the name "name" to show that a lookup goes by the key object, not by its text.
  static const ContextKey<std::string> kName("name");
  static const ContextKey<std::string> kOther("name");  // same name, other key
  static const ContextKey<int> kCount;
  Context base;
  Context a = base.With(kName, std::string("x")).With(kCount, 3);
  // Hides the name set in `a` without changing `a`, while the count set there stays visible
  // through `b`.
  Context b = a.With(kName, std::string("y"));
  EXPECT_EQ(base.Get(kName), nullptr);
  EXPECT_EQ(*a.Get(kName), "x");
  EXPECT_EQ(*b.Get(kName), "y");
  EXPECT_EQ(*b.Get(kCount), 3);
  EXPECT_EQ(b.Get(kOther), nullptr);
}

TEST(RetryPolicy, BackoffIsJitteredExponentialAndCapped) {
  RetryPolicy p;
  // The delays are random, so many draws are checked against the upper bound: 1000 for attempt 1,
  // 1000 * 2 * 2 = 4000 for attempt 3, and the 20000 cap for attempt 30.
  for (int i = 0; i < 200; ++i) {
    EXPECT_LT(p.Backoff(1).count(), 1000);
    EXPECT_LT(p.Backoff(3).count(), 4000);
    EXPECT_LE(p.Backoff(30).count(), 20000);
  }
  bool varied = false;
  // Attempt 5 draws from 16000 possible millisecond values, so twenty equal pairs in a row are
  // practically impossible unless the jitter is missing.
  for (int i = 0; i < 20 && !varied; ++i) varied = p.Backoff(5) != p.Backoff(5);
  EXPECT_TRUE(varied);
}

// A request whose send phase answers from a script instead of the network.
struct Scripted {
  std::shared_ptr<ClientInfo> info = std::make_shared<ClientInfo>();
  std::vector<awshttp::HttpResponse> answers;
  int sends = 0;
  int completes = 0;
  std::vector<std::string> log;

  Scripted() {
    info->service_name = info->signing_name = "lambda";
    info->region = "us-east-1";
    info->endpoint = {"https", "lambda.us-east-1.amazonaws.com", "/"};
    // Keeps the tests fast: the ceiling is 1 ms after the first attempt and 2 ms after the second,
    // and fractions are cut off.
    info->retry.base_delay = std::chrono::milliseconds(1);
    info->quota = std::make_shared<RetryQuota>();
    // Fixed credentials let the real sign handler run without a credential chain. The secret and
    // token are distinctive strings that the log check below can search for.
    info->credentials = CredentialCache::Fixed({"AKIDTEST", "SECRETKEYVALUE", "SESSIONTOKENVALUE", {}, "test"});
    info->log_level = LogLevel::kDebug;
    // The sink holds `this`, so a Scripted must stay where it was built; a copy would share the
    // info and log into the original.
    info->log_sink = [this](std::string_view l) { log.emplace_back(l); };
  }

  Error Run() {
    Request r(info, DefaultHandlers(), "Invoke", "POST", "/x");
    // Changes only this request's copy of the lists. The sign handler stays, which is why the fake
    // can expect an Authorization header.
    r.handlers.send.Remove(kSendHandler);
    r.handlers.send.PushBack("fake", [this](Request& req) {
      EXPECT_TRUE(req.http_request.GetHeader("Authorization").has_value());
      // The last answer repeats once the script runs out, so a single 429 stands for a service
      // that always throttles. `answers` must not be empty, or size() - 1 wraps around.
      req.http_response = answers[std::min<size_t>(sends, answers.size() - 1)];
      ++sends;
    });
    r.handlers.unmarshal.PushBack("errors", [](Request& req) {
      if (req.http_response.status_code < 300) return;
      // Goes through the real parser and FailWithApiError, so the retry mark is set just as for a
      // live answer.
      req.FailWithApiError(ApiErrorFromJson(req.http_response));
    });
    r.handlers.complete.PushBack("count", [this](Request&) { ++completes; });
    return r.Send();
  }
};

awshttp::HttpResponse Answer(int status, std::string type, std::string message) {
  awshttp::HttpResponse a;
  a.status_code = status;
  a.headers = {{"x-amzn-requestid", "rid-1"}};
  // The text after the colon must be cut off by ApiErrorFromJson. With an empty type there is no
  // header, and a 503 gets the code "HTTP503".
  if (!type.empty()) a.headers.emplace_back("x-amzn-errortype", type + ":http://internal.amazon.com/coral/");
  // The message is inserted unescaped, so it must not contain quotes or backslashes.
  a.body = R"({"Type":"User","message":")" + message + "\"}";
  return a;
}

TEST(RequestSend, RetriesThrottlesAndTransientErrorsButNotClientErrors) {
  struct Case {
    const char* name;
    std::vector<awshttp::HttpResponse> answers;
    int want_sends;
    std::string want_error;
  } cases[] = {
      {"throttled twice, then ok",
       {Answer(429, "TooManyRequestsException", "Rate Exceeded."),
        Answer(429, "TooManyRequestsException", "Rate Exceeded."), Answer(200, "", "")},
       3,
       ""},
      {"always throttled",
       {Answer(429, "TooManyRequestsException", "Rate Exceeded.")},
       3,
       "TooManyRequestsException: Rate Exceeded. status code: 429, request id: rid-1"},
      {"503 then ok", {Answer(503, "", "busy"), Answer(200, "", "")}, 2, ""},
      {"not found is final",
       {Answer(404, "ResourceNotFoundException", "Function not found: arn:aws:lambda:us-east-1:1:function:f")},
       1,
       "ResourceNotFoundException: Function not found: arn:aws:lambda:us-east-1:1:function:f status code: 404, "
       "request id: rid-1"},
      {"access denied is final",
       {Answer(403, "AccessDeniedException", "no")},
       1,
       "AccessDeniedException: no status code: 403, request id: rid-1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Scripted for each case brings a full quota and zeroed counters.
    Scripted s;
    s.answers = c.answers;
    Error err = s.Run();
    EXPECT_EQ(s.sends, c.want_sends);
    // Success after retries must leave an empty message, which shows that earlier failures were
    // cleared.
    EXPECT_EQ(err.message(), c.want_error);
    // Complete runs once per request, not once per attempt.
    EXPECT_EQ(s.completes, 1);
    for (const auto& line : s.log) {
      EXPECT_THAT(line, Not(HasSubstr("SECRETKEYVALUE")));
      EXPECT_THAT(line, Not(HasSubstr("SESSIONTOKENVALUE")));
      // The URL is logged after signing, so this also guards against a signature that ends up in
      // the query string.
      EXPECT_THAT(line, Not(HasSubstr("Signature=")));
    }
  }
}

TEST(RequestSend, ConnectionFailuresAreRetriedAndNameTheHost) {
  auto info = std::make_shared<ClientInfo>();
  info->service_name = info->signing_name = "lambda";
  info->region = "us-east-1";
  // Nothing is expected to listen on this port, so the connection is refused before a byte is
  // written. That is what allows a retry even for a POST.
  info->endpoint = {"http", "127.0.0.1:1", "/"};
  info->retry.base_delay = std::chrono::milliseconds(1);
  // No credentials and no quota are set, so the request goes unsigned and only max_attempts, 3 by
  // default, limits the retries.
  info->transport = std::make_shared<awshttp::TransportPool>();
  Request r(info, DefaultHandlers(), "Invoke", "POST", "/x");
  Error err = r.Send();
  EXPECT_EQ(r.attempt, 3);
  EXPECT_THAT(err.message(), HasSubstr("RequestError: send request failed: POST http://127.0.0.1:1/x"));
}

TEST(RequestSend, NoRegionFailsBeforeAnythingIsSentOrSigned) {
  bool signed_or_sent = false;
  // Session::New is not called, so the session has no region even where the machine running the
  // test sets AWS_REGION.
  Session session;  // no region anywhere
  auto info = session.NewClientInfo({"lambda", "lambda", "lambda", "LAMBDA", "lambda"});
  // Replaces the cache NewClientInfo supplied with one that records being asked. The sign phase
  // would have to ask it, so an unset flag shows that Send stopped after validate.
  info->credentials = std::make_shared<CredentialCache>([&]() -> ErrorOr<CredentialProvider> {
    signed_or_sent = true;
    return Error::New("should not be asked");
  });
  Request r(info, DefaultHandlers(), "Invoke", "POST", "/x");
  Error err = r.Send();
  EXPECT_THAT(err.message(), HasSubstr("MissingRegion"));
  EXPECT_THAT(err.message(), HasSubstr("AWS_REGION"));
  EXPECT_FALSE(signed_or_sent);
}

}  // namespace
}  // namespace sorvik::awsclient
