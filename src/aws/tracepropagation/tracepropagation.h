// Trace propagation into Lambda invocations.
//
// A traced session gets two build handlers: one takes the tracing client's
// own per-request span handlers off Lambda Invoke requests (the invocation is
// traced by the function it calls, not twice), the other writes the active
// span's context into the invocation's client context under "custom". No
// problem here ever fails a request: it is logged or counted, and the
// request goes out with its client context as it was.
#ifndef SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_H_
#define SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_H_

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "aws/awsclient/session.h"
#include "aws/tracing/tracing.h"
#include "core/errors/error.h"
#include "core/log/log.h"

namespace sorvik::tracepropagation {

inline constexpr char kInjectHandlerName[] = "sorvik.o11y.build.inject_spans";
inline constexpr char kDedupeHandlerName[] = "sorvik.o11y.build.dedupe_spans";

// The longest base64 client context Lambda accepts.
inline constexpr size_t kMaxClientContextLength = 3583;

// The metric counting failures, and its kinds.
inline constexpr std::string_view kFailureMetric = "sorvik.o11y.trace_propagation.unmarshal_error";
inline constexpr std::string_view kKindRequest = "awsv1_request";
inline constexpr std::string_view kKindLambdaInvoke = "lambda_invoke";
inline constexpr std::string_view kKindDecode = "decode_client_context";
inline constexpr std::string_view kKindEncode = "encode_client_context";

// A span context in the tracing client's text-map form.
using spanCtxMap = tracing::TextMap;

// A copy of `session` whose build list starts with the dedupe handler, then
// the inject handler, then what was there. `session` is not changed.
awsclient::Session WrapSessionWithSorvikHandlers(const awsclient::Session& session);

// The span's context as a new text map, or the tracing client's error.
ErrorOr<spanCtxMap> InjectSpanIntoStringMap(const tracing::Span* span);

class awsV1TraceInjector {
 public:
  // `l` is used as is; WrapSessionWithSorvikHandlers passes the process-wide
  // logger with the field "o11y_debug" set to "awsv1_trace_injector".
  explicit awsV1TraceInjector(log::Logger l) : l_(std::move(l)) {}

  // On lambda.Invoke only: removes the tracing client's send and complete
  // handlers from this request's own lists.
  void removeDatadogHandlersForDuplicateReqs(awsclient::Request& request) const;
  // On requests to lambda or named Invoke: finds the span (the request's
  // context, else the serverless wrapper's current context) and injects it.
  void injectSpanBuildHandler(awsclient::Request& request) const;

  // `carrier` should hold an awsclient::Request*; anything else is counted.
  void inject(const tracing::SpanPtr& span, const std::any& carrier) const;
  void injectSpanIntoCustomClientContext(awsclient::Request& request, const spanCtxMap& map) const;

 private:
  log::Logger l_;
};

// The client context to send: the existing one (nullopt for none) with the
// span entries merged into "custom", or the existing text (empty for none)
// when it cannot be decoded, encoded, or the result exceeds the limit.
std::string injectSpanContext(const std::optional<std::string>& existing, const spanCtxMap& map,
                              const log::Logger& logger);

}  // namespace sorvik::tracepropagation

#endif  // SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_H_
