/*
 * Stores the active span in a request context and converts span contexts to and from a text map.
 * Inject writes the ids as decimal text, and Extract parses them strictly, so a partly numeric
 * value is refused and not cut short.
 */
#include "aws/tracing/tracing.h"

#include <charconv>

namespace sorvik::tracing {
namespace {

const awsclient::ContextKey<SpanPtr> kActiveSpan("tracing.active_span");

template <typename T>
bool ParseDecimal(const std::string& text, T* out) {
  // The whole text must be consumed: "12x" parses as 12 but stops at the x, so it fails, as do a
  // value too large for T and a leading space.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

SpanPtr SpanFromContext(const awsclient::Context& ctx) {
  const SpanPtr* span = ctx.Get(kActiveSpan);
  return span != nullptr ? *span : nullptr;
}

awsclient::Context ContextWithSpan(const awsclient::Context& ctx, SpanPtr span) {
  return ctx.With(kActiveSpan, std::move(span));
}

Error Inject(const Span* span, TextMap& carrier) {
  if (span == nullptr || span->context().trace_id == 0 || span->context().span_id == 0) {
    return Error::New("invalid span context");
  }
  const SpanContext& c = span->context();
  carrier[std::string(kTraceIdKey)] = std::to_string(c.trace_id);
  // The sender's span id goes under the parent key, because the receiver's span will be its child.
  carrier[std::string(kParentIdKey)] = std::to_string(c.span_id);
  carrier[std::string(kSamplingPriorityKey)] = std::to_string(c.sampling_priority);
  return {};
}

ErrorOr<SpanContext> Extract(const TextMap& carrier) {
  auto trace = carrier.find(std::string(kTraceIdKey));
  auto parent = carrier.find(std::string(kParentIdKey));
  if (trace == carrier.end() || parent == carrier.end()) {
    return Error::New("no span context in carrier");
  }
  SpanContext c;
  if (!ParseDecimal(trace->second, &c.trace_id) || !ParseDecimal(parent->second, &c.span_id) || c.trace_id == 0) {
    return Error::New("invalid span context");
  }
  // The priority is optional: without the key the default of 1 stays, but a malformed value
  // rejects the whole context.
  if (auto p = carrier.find(std::string(kSamplingPriorityKey)); p != carrier.end()) {
    if (!ParseDecimal(p->second, &c.sampling_priority)) return Error::New("invalid span context");
  }
  return c;
}

}  // namespace sorvik::tracing
