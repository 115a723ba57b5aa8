// Our tracing client: spans carried in request contexts and their text-map
// form for crossing process boundaries.
//
// The text map uses the keys below with decimal values, the form the
// functions we invoke already understand.
#ifndef SORVIK_AWS_TRACING_TRACING_H_
#define SORVIK_AWS_TRACING_TRACING_H_

#include <map>
#include <string>
#include <string_view>

#include "aws/awsclient/context.h"
#include "aws/tracing/span.h"
#include "core/errors/errors.h"

namespace sorvik::tracing {

inline constexpr std::string_view kTraceIdKey = "x-datadog-trace-id";
inline constexpr std::string_view kParentIdKey = "x-datadog-parent-id";
inline constexpr std::string_view kSamplingPriorityKey = "x-datadog-sampling-priority";

using TextMap = std::map<std::string, std::string>;

// The active span of a context, or null.
SpanPtr SpanFromContext(const awsclient::Context& ctx);
// A copy of `ctx` whose active span is `span`.
awsclient::Context ContextWithSpan(const awsclient::Context& ctx, SpanPtr span);

// Writes the span's context into the carrier (existing keys are replaced,
// others kept). Fails with "invalid span context" for a null span or one
// without ids.
Error Inject(const Span* span, TextMap& carrier);

// Reads a span context written by Inject. Missing keys fail with "no span
// context in carrier"; malformed ids with "invalid span context".
ErrorOr<SpanContext> Extract(const TextMap& carrier);

}  // namespace sorvik::tracing

#endif  // SORVIK_AWS_TRACING_TRACING_H_
