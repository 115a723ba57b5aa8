/*
 * Installs build handlers that put the active span's context into a Lambda invocation's client
 * context. The dedupe handler first strips the tracing client's handlers from the request; the
 * inject handler then finds a span, turns it into a text map and merges that into the input's
 * "custom" entries. Both handlers share one immutable injector. Failures along the way end in a
 * warning or a metric and an early return, not in an error to the caller.
 */
#include "aws/tracepropagation/tracepropagation.h"
#include "aws/tracepropagation/tracepropagation_internal.h"

#include <ctime>
#include <memory>
#include <vector>

#include "aws/lambda/lambda.h"
#include "aws/tracepropagation/clientcontext.h"
#include "aws/tracing/awstrace.h"
#include "aws/tracing/serverless.h"
#include "core/strings/strings.h"

namespace sorvik::tracepropagation {
namespace {

bool IsLambdaInvoke(const awsclient::Request& request) {
  return request.service_name() == "lambda" && request.operation_name() == "Invoke";
}

// Submits the failure metric of `kind` through the serverless wrapper.
void submitFailureMetric(std::string_view kind) {
  std::vector<std::string> tags;
  // The kind becomes a tag such as "type:lambda_invoke", so one metric name serves the different
  // failures.
  tags.push_back(std::string("type") + ":" + std::string(kind));
  tags.push_back("direction:injection");
  tracing::serverless::Distribution(kFailureMetric, 1, static_cast<int64_t>(std::time(nullptr)), std::move(tags));
}

}  // namespace

awsclient::Session WrapSessionWithSorvikHandlers(const awsclient::Session& session) {
  // Both lambdas hold the shared pointer, so the injector lives as long as some handler list still
  // contains one of them.
  auto injector =
      std::make_shared<const awsV1TraceInjector>(log::Global().With(log::String("o11y_debug", "awsv1_trace_injector")));
  awsclient::Session copy = session;
  copy.handlers().build.PushFront(kInjectHandlerName,
                                  [injector](awsclient::Request& r) { injector->injectSpanBuildHandler(r); });
  // Pushed to the front last, so it runs before the inject handler.
  copy.handlers().build.PushFront(
      kDedupeHandlerName, [injector](awsclient::Request& r) { injector->removeDatadogHandlersForDuplicateReqs(r); });
  return copy;
}

ErrorOr<spanCtxMap> InjectSpanIntoStringMap(const tracing::Span* span) {
  spanCtxMap map;
  if (Error err = tracing::Inject(span, map)) return err;
  return map;
}

void awsV1TraceInjector::removeDatadogHandlersForDuplicateReqs(awsclient::Request& request) const {
  if (!IsLambdaInvoke(request)) return;
  // This has to happen during build, before the send list runs and its handler opens a span.
  request.handlers.send.Remove(tracing::kSendHandlerName);
  request.handlers.complete.Remove(tracing::kCompleteHandlerName);
}

void awsV1TraceInjector::injectSpanBuildHandler(awsclient::Request& request) const {
  // Returns when neither name matches, so one match is enough to go on. lambda.GetFunction, for
  // example, can adopt the wrapper's span below, but inject writes nothing for it.
  if (request.service_name() != "lambda" && request.operation_name() != "Invoke") return;
  const awsclient::Context& ctx = request.context();
  tracing::SpanPtr span = tracing::SpanFromContext(ctx);
  if (span == nullptr) {
    auto wrapper_ctx = tracing::serverless::CurrentContext();
    if (wrapper_ctx) span = tracing::SpanFromContext(*wrapper_ctx);
    if (span == nullptr) {
      l_.Warn(
          "no span found in the serverless wrapper's context, "
          "no tracing information will be injected");
      return;
    }
    // Storing the span in the request lets later handlers find it, such as the tracing send
    // handler, which takes its parent from there.
    request.SetContext(tracing::ContextWithSpan(ctx, span));
  }
  inject(span, std::any(&request));
}

void awsV1TraceInjector::inject(const tracing::SpanPtr& span, const std::any& carrier) const {
  // The pointer form of any_cast yields null on a type mismatch instead of throwing, so a wrong
  // carrier can be counted.
  awsclient::Request* const* request = std::any_cast<awsclient::Request*>(&carrier);
  if (request == nullptr || *request == nullptr) {
    submitFailureMetric(kKindRequest);
    return;
  }
  auto map = InjectSpanIntoStringMap(span.get());
  if (!map.ok()) {
    l_.Warn("could not inject span into context", log::Err(map.error()));
    return;
  }
  if (IsLambdaInvoke(**request)) injectSpanIntoCustomClientContext(**request, *map);
}

void awsV1TraceInjector::injectSpanIntoCustomClientContext(awsclient::Request& request, const spanCtxMap& map) const {
  // The input must hold exactly an InvokeInput*; a pointer to another type gives null here.
  lambda::InvokeInput* const* input = std::any_cast<lambda::InvokeInput*>(&request.input);
  if (input == nullptr || *input == nullptr) {
    submitFailureMetric(kKindLambdaInvoke);
    return;
  }
  (*input)->ClientContext = injectSpanContext((*input)->ClientContext, map, l_);
}

std::string injectSpanContext(const std::optional<std::string>& existing, const spanCtxMap& map,
                              const log::Logger& logger) {
  const std::string old = existing.value_or("");
  ClientContext ctx;
  if (!old.empty()) {
    if (DecodeClientContext(old, &ctx)) {
      // Text that does not decode goes back unchanged, so the caller's own data is not
      // overwritten.
      submitFailureMetric(kKindDecode);
      return old;
    }
  } else {
    ctx.custom.emplace();
  }
  // A decoded context may have had "custom" null or missing.
  if (!ctx.custom) ctx.custom.emplace();
  // Span entries replace existing ones of the same key, so a stale trace id does not survive.
  for (const auto& [k, v] : map) (*ctx.custom)[k] = v;
  // Our encoder writes any client context; kKindEncode stays for peers whose
  // encoders can fail.
  std::string encoded = strings::Base64Encode(EncodeClientContextJSON(ctx));
  // The limit applies to the base64 text, not the JSON. Padded base64 grows in fours, so 3580
  // characters pass and 3584 do not.
  if (encoded.size() <= kMaxClientContextLength) return encoded;
  logger.Warn("could not inject span into context, b64 encoded context exceeds 3583 bytes limit");
  return old;
}

}  // namespace sorvik::tracepropagation
