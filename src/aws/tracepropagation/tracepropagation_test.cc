/*
 * Exercises trace propagation from the merge function up to the installed session handlers,
 * without sending a request. A harness supplies a logger whose entries are kept and a serverless
 * invocation whose metrics are collected, so a test can tell a warning from a count. Requests are
 * built by hand with a service, an operation and an input, and passed straight to the injector.
 * Expected span entries come from the tracing client itself, and results are read back through the
 * package's own decoder.
 */
#include "aws/tracepropagation/tracepropagation.h"
#include "aws/tracepropagation/tracepropagation_internal.h"

#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/lambda/lambda.h"
#include "aws/tracepropagation/clientcontext.h"
#include "aws/tracing/awstrace.h"
#include "aws/tracing/serverless.h"
#include "core/strings/strings.h"

namespace sorvik::tracepropagation {
namespace {

using ::testing::ElementsAre;

// Keeps every log entry, fields included.
class CaptureSink : public log::Sink {
 public:
  // Owns its strings, so a captured line can be examined after the logging call has returned.
  struct Line {
    log::Level level;
    std::string message;
    std::string fields;
  };
  // No level is filtered out, which lets tests assert that nothing at all was logged.
  bool Enabled(log::Level) const override { return true; }
  void Write(const log::Entry& e) override {
    // Guards the vector against loggers writing at once; tests read it after the calls they check
    // have returned.
    std::lock_guard lock(mu_);
    Line line{e.level, std::string(e.message), ""};
    log::AppendFieldsJSON(line.fields, e.fields);
    lines.push_back(std::move(line));
  }
  std::vector<Line> lines;

 private:
  std::mutex mu_;
};

// Member order matters: the logger is built from the sink and the injector from the logger, and
// members are initialized in the order they are declared.
struct Harness {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  log::Logger logger = log::Logger(sink).With(log::String("o11y_debug", "awsv1_trace_injector"));
  awsV1TraceInjector injector{logger};
  std::vector<tracing::serverless::Metric> metrics;

  // Runs `body` inside a wrapped serverless invocation, so that metrics are
  // kept rather than dropped.
  void InInvocation(const std::function<void()>& body) {
    // The first callback is the function body and the last receives the metrics. The body reports
    // success, so an error from the run is itself a test failure.
    Error ran = tracing::serverless::RunInvocation(
        [&](const awsclient::Context&) {
          body();
          return Error{};
        },
        {}, [&](const tracing::serverless::Metric& m) { metrics.push_back(m); });
    EXPECT_TRUE(ran.ok()) << ran.message();
  }
};

// The request starts with empty handler lists and no input. A test that needs the input sets it to
// a pointer to its own local object, which must outlive the handler call.
std::unique_ptr<awsclient::Request> MakeRequest(std::string service, std::string operation) {
  auto info = std::make_shared<awsclient::ClientInfo>();
  info->service_name = std::move(service);
  return std::make_unique<awsclient::Request>(info, awsclient::Handlers{}, std::move(operation), "POST", "/");
}

// Takes the expected entries from the tracing client, so tests need not spell out ids that differ
// from span to span.
std::map<std::string, std::string> SpanEntries(const tracing::Span& span) {
  spanCtxMap m;
  EXPECT_TRUE(tracing::Inject(&span, m).ok());
  return m;
}

// A decoding failure is recorded but does not stop the test; the caller then gets an empty
// context.
ClientContext Decode(const std::string& text) {
  ClientContext ctx;
  Error err = DecodeClientContext(text, &ctx);
  EXPECT_TRUE(err.ok()) << err.message();
  return ctx;
}

TEST(InjectSpanContext, IntoNoClientContext) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("root");
  std::string text = injectSpanContext(std::nullopt, SpanEntries(*span), h.logger);
  // Exactly the span's entries under "custom"; empty Client strings; null env.
  std::string json = EncodeClientContextJSON(Decode(text));
  // The ids are spliced in from the live span. The three keys appear in map order: parent id,
  // sampling priority, trace id.
  EXPECT_EQ(json, R"({"Client":{"installation_id":"","app_title":"","app_version_code":"",)"
                  R"("app_package_name":""},"env":null,"custom":{"x-datadog-parent-id":")" +
                      std::to_string(span->context().span_id) +
                      R"(","x-datadog-sampling-priority":"1","x-datadog-trace-id":")" +
                      std::to_string(span->context().trace_id) + R"("}})");
  // Compares the decoded bytes directly, because the decode and encode above would hide
  // differences in blanks or member order.
  EXPECT_EQ(*strings::Base64Decode(text), json);
}

TEST(InjectSpanContext, MergesIntoAnExistingClientContext) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("root");
  ClientContext existing;
  existing.client.app_title = "caller";
  existing.env = std::map<std::string, std::string>{{"stage", "prod"}};
  // One entry is unrelated and must survive; the other uses the trace id key and must be
  // overwritten.
  existing.custom = std::map<std::string, std::string>{{"mine", "kept"}, {std::string(tracing::kTraceIdKey), "stale"}};
  std::string old = strings::Base64Encode(EncodeClientContextJSON(existing));

  ClientContext got = Decode(injectSpanContext(old, SpanEntries(*span), h.logger));
  EXPECT_EQ(got.client.app_title, "caller");
  EXPECT_EQ(got.env->at("stage"), "prod");
  // Two existing entries plus three from the span, less the shared trace id key, make four.
  EXPECT_EQ(got.custom->size(), 4u);
  EXPECT_EQ(got.custom->at("mine"), "kept");
  EXPECT_EQ(got.custom->at(std::string(tracing::kTraceIdKey)), std::to_string(span->context().trace_id));

  // A context whose "custom" is missing gets one.
  ClientContext bare;
  // The bare context is written with "custom":null, so this takes the path where decoding succeeds
  // but leaves no map to merge into.
  ClientContext got2 =
      Decode(injectSpanContext(strings::Base64Encode(EncodeClientContextJSON(bare)), SpanEntries(*span), h.logger));
  EXPECT_EQ(got2.custom->size(), 3u);
  // Neither merge may log, as a warning would mean that the old text was returned instead.
  EXPECT_TRUE(h.sink->lines.empty());
}

TEST(InjectSpanContext, SizeLimit) {
  Harness h;
  spanCtxMap entries{{"k", ""}};
  // Grow the value until the encoded context sits exactly at the limit, then
  // one byte more must be refused.
  auto encoded_size = [](const spanCtxMap& m) {
    // Builds the same context the merge makes when there is no existing one, so the size measured
    // here is the size checked against the limit.
    ClientContext c;
    c.custom = m;
    return strings::Base64Encode(EncodeClientContextJSON(c)).size();
  };
  while (encoded_size(entries) < kMaxClientContextLength) entries["k"] += 'a';
  // Base64 grows in steps of four; find a value whose size is exactly 3583
  // or just under it, and one whose size passes it.
  while (encoded_size(entries) > kMaxClientContextLength) entries["k"].pop_back();
  // The loops above stop at the largest value that still fits, so this call must inject and stay
  // silent.
  std::string at_limit = injectSpanContext(std::nullopt, entries, h.logger);
  EXPECT_LE(at_limit.size(), kMaxClientContextLength);
  // Padded base64 has a length divisible by four, so the longest that fits is 3580, which is 3583
  // less 3.
  EXPECT_GE(at_limit.size(), kMaxClientContextLength - 3);
  EXPECT_TRUE(h.sink->lines.empty());

  while (encoded_size(entries) <= kMaxClientContextLength) entries["k"] += 'a';
  // With no existing context the text to fall back on is empty.
  EXPECT_EQ(injectSpanContext(std::nullopt, entries, h.logger), "");
  const std::string old = strings::Base64Encode(EncodeClientContextJSON(ClientContext{}));
  // With an existing one the refusal must return it exactly, without the new entries.
  EXPECT_EQ(injectSpanContext(old, entries, h.logger), old);
  ASSERT_FALSE(h.sink->lines.empty());
  EXPECT_EQ(h.sink->lines[0].level, log::Level::kWarn);
  EXPECT_EQ(h.sink->lines[0].message,
            "could not inject span into context, b64 encoded context exceeds 3583 bytes limit");
  // The field comes from the harness's logger, which shows that the warning goes through the
  // logger passed in.
  EXPECT_EQ(h.sink->lines[0].fields, R"({"o11y_debug": "awsv1_trace_injector"})");
}

TEST(InjectSpanContext, UndecodableContextIsCountedAndKept) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("root");
  // The first text fails in base64 decoding. The second is valid base64 of a JSON array and fails
  // in parsing, and both must be counted under the same kind.
  for (const std::string& bad : std::vector<std::string>{"not base64!", strings::Base64Encode("[1,2]")}) {
    std::string got;
    h.InInvocation([&] { got = injectSpanContext(bad, SpanEntries(*span), h.logger); });
    EXPECT_EQ(got, bad);
  }
  // One metric for each of the two bad texts.
  ASSERT_EQ(h.metrics.size(), 2u);
  EXPECT_EQ(h.metrics[0].name, "sorvik.o11y.trace_propagation.unmarshal_error");
  EXPECT_EQ(h.metrics[0].value, 1);
  EXPECT_THAT(h.metrics[0].tags, ElementsAre("type:decode_client_context", "direction:injection"));
  // Outside a wrapped function the metric is dropped and nothing else happens.
  EXPECT_EQ(injectSpanContext(std::string("%%%"), SpanEntries(*span), h.logger), "%%%");
}

TEST(BuildHandlers, InjectIntoLambdaInvokeWithSpanInContext) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("caller");
  auto req = MakeRequest("lambda", "Invoke");
  // With the span in the request's own context, the handler has no need of the serverless wrapper.
  req->SetContext(tracing::ContextWithSpan({}, span));
  lambda::InvokeInput input;
  req->input = &input;
  h.injector.injectSpanBuildHandler(*req);
  ASSERT_TRUE(input.ClientContext.has_value());
  // Equality of the whole map shows that nothing besides the span's entries was added.
  EXPECT_EQ(*Decode(*input.ClientContext).custom, SpanEntries(*span));
  EXPECT_TRUE(h.sink->lines.empty());
}

TEST(BuildHandlers, NoSpanAnywhereWarnsAndLeavesTheInput) {
  Harness h;
  auto req = MakeRequest("lambda", "Invoke");
  lambda::InvokeInput input;
  req->input = &input;
  // Called outside InInvocation, so there is no wrapper context to fall back on and the search for
  // a span ends in the warning.
  h.injector.injectSpanBuildHandler(*req);
  EXPECT_FALSE(input.ClientContext.has_value());
  ASSERT_EQ(h.sink->lines.size(), 1u);
  EXPECT_EQ(h.sink->lines[0].level, log::Level::kWarn);
  EXPECT_THAT(h.sink->lines[0].message, ::testing::HasSubstr("no span found"));
  EXPECT_EQ(h.sink->lines[0].fields, R"({"o11y_debug": "awsv1_trace_injector"})");
}

TEST(BuildHandlers, SpanFromTheServerlessWrapperBecomesTheRequestSpan) {
  Harness h;
  auto req = MakeRequest("lambda", "Invoke");
  lambda::InvokeInput input;
  input.ClientContext = "";  // set but empty counts as none
  req->input = &input;
  tracing::SpanPtr wrapper_span;
  h.InInvocation([&] {
    // Read inside the body, while the wrapper's context is the current one, to compare with what
    // the handler adopts.
    wrapper_span = tracing::SpanFromContext(*tracing::serverless::CurrentContext());
    h.injector.injectSpanBuildHandler(*req);
  });
  // Pointer equality shows that the request carries the wrapper's span itself, not a child or a
  // copy.
  EXPECT_EQ(tracing::SpanFromContext(req->context()), wrapper_span);
  ASSERT_TRUE(input.ClientContext.has_value());
  EXPECT_EQ(*Decode(*input.ClientContext).custom, SpanEntries(*wrapper_span));
}

TEST(BuildHandlers, OtherServicesAndOperations) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("caller");
  struct Case {
    std::string service, operation;
  };
  // Each case misses the service, the operation or both, so none is a Lambda Invoke.
  for (const Case& c : {Case{"s3", "Invoke"}, Case{"lambda", "GetFunction"}, Case{"sqs", "Send"}}) {
    SCOPED_TRACE(c.service + "." + c.operation);
    auto req = MakeRequest(c.service, c.operation);
    // Placeholder handlers under the tracing names let the test see that dedupe leaves other
    // requests alone.
    req->handlers.send.PushBack(tracing::kSendHandlerName, [](awsclient::Request&) {});
    req->handlers.complete.PushBack(tracing::kCompleteHandlerName, [](awsclient::Request&) {});
    lambda::InvokeInput input;
    req->input = &input;
    h.InInvocation([&] {
      h.injector.removeDatadogHandlersForDuplicateReqs(*req);
      h.injector.injectSpanBuildHandler(*req);
    });
    EXPECT_FALSE(input.ClientContext.has_value());
    EXPECT_TRUE(req->handlers.send.Contains(tracing::kSendHandlerName));
    EXPECT_TRUE(req->handlers.complete.Contains(tracing::kCompleteHandlerName));
    // Only lambda or Invoke requests look up (and adopt) a span.
    bool adopts = c.service == "lambda" || c.operation == "Invoke";
    // s3.Invoke and lambda.GetFunction match on one name and take the wrapper's span; sqs.Send
    // matches on neither and stays without one.
    EXPECT_EQ(tracing::SpanFromContext(req->context()) != nullptr, adopts);
  }
  // Stopping at a request that is not a Lambda Invoke is normal and must not count as a failure.
  EXPECT_TRUE(h.metrics.empty());
}

TEST(Inject, CountsWrongCarriersAndInputs) {
  Harness h;
  tracing::SpanPtr span = tracing::StartSpan("caller");
  auto req = MakeRequest("lambda", "Invoke");
  std::string not_an_input;
  // The input holds a std::string*, so the cast to InvokeInput* gives null.
  req->input = &not_an_input;
  h.InInvocation([&] {
    h.injector.inject(span, std::any(std::string("not a request")));
    // This carrier is a proper request pointer, so it gets past the first check and fails at the
    // input's type.
    h.injector.inject(span, std::any(req.get()));
  });
  ASSERT_EQ(h.metrics.size(), 2u);
  EXPECT_THAT(h.metrics[0].tags, ElementsAre("type:awsv1_request", "direction:injection"));
  EXPECT_THAT(h.metrics[1].tags, ElementsAre("type:lambda_invoke", "direction:injection"));

  // A span the tracing client cannot inject is logged, not counted.
  h.injector.inject(nullptr, std::any(req.get()));
  ASSERT_EQ(h.sink->lines.size(), 1u);
  EXPECT_EQ(h.sink->lines[0].message, "could not inject span into context");
  EXPECT_EQ(h.sink->lines[0].fields, R"({"o11y_debug": "awsv1_trace_injector", "error": "invalid span context"})");
}

TEST(Dedupe, RemovesOnlyTheTracingHandlersOfThisRequest) {
  Harness h;
  awsclient::Session session;
  session.handlers().send.PushBack("core.Send", [](awsclient::Request&) {});
  awsclient::Session traced = tracing::WrapSession(session);
  // Adds a second send handler under the same name, next to the one WrapSession put in, so removal
  // must take out every handler of that name.
  traced.handlers().send.PushBack(tracing::kSendHandlerName, [](awsclient::Request&) {});

  auto info = std::make_shared<awsclient::ClientInfo>();
  info->service_name = "lambda";
  // The request gets the session's handlers as its own lists, which is what lets dedupe change one
  // request alone.
  awsclient::Request req(info, traced.handlers(), "Invoke", "POST", "/");
  h.injector.removeDatadogHandlersForDuplicateReqs(req);
  // Both tracing entries are gone and the unrelated handler remains.
  EXPECT_THAT(req.handlers.send.Names(), ElementsAre("core.Send"));
  EXPECT_FALSE(req.handlers.complete.Contains(tracing::kCompleteHandlerName));
  // The session's lists are untouched.
  EXPECT_TRUE(traced.handlers().send.Contains(tracing::kSendHandlerName));
  EXPECT_TRUE(traced.handlers().complete.Contains(tracing::kCompleteHandlerName));
}

TEST(WrapSessionWithSorvikHandlers, PrependsDedupeThenInjectOnACopy) {
  awsclient::Session session;
  session.handlers().build.PushBack("core.Build", [](awsclient::Request&) {});
  awsclient::Session wrapped = WrapSessionWithSorvikHandlers(session);
  // Dedupe comes first and both precede the handler that was already there.
  EXPECT_THAT(wrapped.handlers().build.Names(),
              ElementsAre("sorvik.o11y.build.dedupe_spans", "sorvik.o11y.build.inject_spans", "core.Build"));
  // The session passed in must keep its single handler.
  EXPECT_THAT(session.handlers().build.Names(), ElementsAre("core.Build"));
}

}  // namespace
}  // namespace sorvik::tracepropagation
