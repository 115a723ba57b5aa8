/*
 * Tests the tracing client from the context and text map up to a whole serverless invocation. The
 * span sink and the current invocation are process-wide, so a test that sets a sink must remove it
 * before its locals go away.
 */
#include "aws/tracing/tracing.h"

#include <vector>

#include <gtest/gtest.h>

#include "aws/tracing/serverless.h"

namespace sorvik::tracing {
namespace {

TEST(Context, CarriesTheActiveSpan) {
  awsclient::Context empty;
  EXPECT_EQ(SpanFromContext(empty), nullptr);
  SpanPtr span = StartSpan("op");
  awsclient::Context with = ContextWithSpan(empty, span);
  EXPECT_EQ(SpanFromContext(with), span);
  EXPECT_EQ(SpanFromContext(empty), nullptr);  // the original is unchanged
}

TEST(TextMap, InjectAndExtractRoundTrip) {
  SpanPtr root = StartSpan("root");
  SpanPtr child = StartSpan("child", &root->context());
  EXPECT_EQ(child->context().trace_id, root->context().trace_id);
  EXPECT_NE(child->context().span_id, root->context().span_id);

  // The carrier starts with an unrelated key, which must survive, and a stale parent id, which
  // Inject must replace.
  TextMap carrier{{"keep", "me"}, {std::string(kParentIdKey), "1"}};
  ASSERT_TRUE(Inject(child.get(), carrier).ok());
  EXPECT_EQ(carrier.at("keep"), "me");
  EXPECT_EQ(carrier.at(std::string(kTraceIdKey)), std::to_string(root->context().trace_id));
  EXPECT_EQ(carrier.at(std::string(kParentIdKey)), std::to_string(child->context().span_id));
  // The root has the default priority 1 and the child inherits it.
  EXPECT_EQ(carrier.at(std::string(kSamplingPriorityKey)), "1");
  auto back = Extract(carrier);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->span_id, child->context().span_id);

  TextMap untouched;
  EXPECT_EQ(Inject(nullptr, untouched).message(), "invalid span context");
  // Inject checks the span before it writes, so a failure leaves the carrier as it was.
  EXPECT_TRUE(untouched.empty());
  EXPECT_FALSE(Extract({}).ok());
  // Both keys are present here, so it is the non-decimal trace id that makes Extract fail.
  EXPECT_FALSE(Extract({{std::string(kTraceIdKey), "x"}, {std::string(kParentIdKey), "1"}}).ok());
}

TEST(Span, FinishReportsOnceToTheSink) {
  std::vector<SpanRecord> got;
  SetSpanSink([&](const SpanRecord& r) { got.push_back(r); });
  SpanPtr span = StartSpan("aws.request");
  span->SetTag("aws.operation", "Invoke");
  span->Finish(Error::New("boom"));
  // This second call carries no error; it must neither add a record nor clear the "boom" already
  // reported.
  span->Finish();
  // The sink holds a reference to the local vector, so it is removed before the vector is
  // destroyed.
  SetSpanSink(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].operation, "aws.request");
  EXPECT_EQ(got[0].tags.at("aws.operation"), "Invoke");
  EXPECT_EQ(got[0].error, "boom");
}

TEST(Serverless, CurrentContextAndMetricsOnlyDuringAnInvocation) {
  std::vector<serverless::Metric> metrics;
  serverless::Distribution("dropped", 1, 0, {});
  EXPECT_FALSE(serverless::CurrentContext().has_value());

  SpanPtr caller = StartSpan("caller");
  TextMap incoming;
  ASSERT_TRUE(Inject(caller.get(), incoming).ok());
  // This shared pointer keeps the span alive after RunInvocation returns, so its finished state
  // can still be checked.
  SpanPtr seen;
  Error err = serverless::RunInvocation(
      [&](const awsclient::Context& ctx) {
        auto current = serverless::CurrentContext();
        EXPECT_TRUE(current.has_value());
        seen = SpanFromContext(*current);
        // The wrapper's current context and the one passed to the handler must carry the same span
        // object, not just equal ids.
        EXPECT_EQ(seen, SpanFromContext(ctx));
        serverless::Distribution("m", 1, 42, {"type:x"});
        return Error{};
      },
      incoming, [&](const serverless::Metric& m) { metrics.push_back(m); });
  EXPECT_TRUE(err.ok());
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->context().trace_id, caller->context().trace_id);  // the trace continues
  EXPECT_TRUE(seen->finished());
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].name, "m");
  EXPECT_EQ(metrics[0].tags, std::vector<std::string>{"type:x"});

  EXPECT_FALSE(serverless::CurrentContext().has_value());
  // The sink from the finished invocation must not be reached any more, so the count stays at one.
  serverless::Distribution("dropped again", 1, 0, {});
  EXPECT_EQ(metrics.size(), 1u);
}

}  // namespace
}  // namespace sorvik::tracing
