/*
 * Creates spans, lets callers fill in their records and hands each finished record to one
 * process-wide sink. A span's own mutex guards its record and finished flag, and a separate mutex
 * guards the sink. Finish takes the two one after the other, never together.
 */
#include "aws/tracing/span.h"

#include <chrono>
#include <utility>

#include <openssl/rand.h>

namespace sorvik::tracing {
namespace {

std::mutex sink_mu;
SpanSink& Sink() {
  static SpanSink* sink = new SpanSink;
  return *sink;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Ids are positive 63-bit numbers, which every consumer of the decimal text
// form accepts; zero means "no id".
uint64_t NewId() {
  uint64_t id = 0;
  // Clearing the top bit can leave zero, as it does for 0x8000000000000000, and zero is reserved
  // for "no id", so the loop then draws again.
  while (id == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
      // The secure source failing is not worth failing a request over;
      // ids only need to be unlikely to collide.
      id = static_cast<uint64_t>(NowNanos()) * 0x9E3779B97F4A7C15ull;
    }
    id &= 0x7FFFFFFFFFFFFFFFull;
  }
  return id;
}

}  // namespace

Span::Span(std::string operation, SpanContext context, uint64_t parent_id) {
  record_.operation = std::move(operation);
  record_.context = context;
  record_.parent_id = parent_id;
  record_.start_unix_nanos = NowNanos();
}

void Span::SetResource(std::string resource) {
  std::lock_guard lock(mu_);
  record_.resource = std::move(resource);
}

void Span::SetService(std::string service) {
  std::lock_guard lock(mu_);
  record_.service = std::move(service);
}

void Span::SetTag(std::string key, std::string value) {
  std::lock_guard lock(mu_);
  record_.tags[std::move(key)] = std::move(value);
}

void Span::Finish(const Error& error) {
  SpanRecord done;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    record_.duration_nanos = NowNanos() - record_.start_unix_nanos;
    if (error) record_.error = error.message();
    // The copy is taken under the same lock that sets finished_, so of two racing calls only one
    // reports, and a tag set afterwards does not reach the sink.
    done = record_;
  }
  SpanSink sink;
  {
    std::lock_guard lock(sink_mu);
    sink = Sink();
  }
  // Both locks are released by now, so a sink may call back into this span or SetSpanSink without
  // deadlock.
  if (sink) sink(done);
}

bool Span::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

SpanPtr StartSpan(std::string operation, const SpanContext* parent) {
  SpanContext ctx;
  uint64_t parent_id = 0;
  // A parent with trace id 0 counts as none. A parent with trace 7, span 9 and priority 0 gives a
  // child in trace 7 with parent id 9 and priority 0; a root keeps the default priority 1.
  if (parent != nullptr && parent->trace_id != 0) {
    ctx.trace_id = parent->trace_id;
    ctx.sampling_priority = parent->sampling_priority;
    parent_id = parent->span_id;
  } else {
    ctx.trace_id = NewId();
  }
  ctx.span_id = NewId();
  return std::make_shared<Span>(std::move(operation), ctx, parent_id);
}

void SetSpanSink(SpanSink sink) {
  std::lock_guard lock(sink_mu);
  Sink() = std::move(sink);
}

}  // namespace sorvik::tracing
