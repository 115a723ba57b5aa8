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

#include <string>
#include <string_view>

#include "aws/awsclient/session.h"
#include "aws/tracing/tracing.h"
#include "core/errors/errors.h"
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

// A copy of `session` whose build list starts with the dedupe handler, then
// the inject handler, then what was there. `session` is not changed.
awsclient::Session WrapSessionWithSorvikHandlers(const awsclient::Session& session);

// The span's context as a new text map, or the tracing client's error.
ErrorOr<tracing::TextMap> InjectSpanIntoStringMap(const tracing::Span* span);

}  // namespace sorvik::tracepropagation

#endif  // SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_H_
