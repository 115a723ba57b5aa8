// Spans of our tracing client: the unit of a distributed trace.
//
// A span has a context (trace id, span id, sampling priority) that travels
// between processes in a text map, and a record (names, tags, times, error)
// that goes to the process-wide span sink when the span finishes.
#ifndef SORVIK_AWS_TRACING_SPAN_H_
#define SORVIK_AWS_TRACING_SPAN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::tracing {

struct SpanContext {
  uint64_t trace_id = 0;
  uint64_t span_id = 0;
  int sampling_priority = 1;  // 1: keep, 0: drop, as decided at the root
};

// What a finished span reports.
struct SpanRecord {
  std::string operation;
  std::string resource;
  std::string service;
  SpanContext context;
  uint64_t parent_id = 0;
  int64_t start_unix_nanos = 0;
  int64_t duration_nanos = 0;
  std::map<std::string, std::string> tags;
  std::string error;  // empty when the span ended well
};

class Span {
 public:
  // Use StartSpan.
  Span(std::string operation, SpanContext context, uint64_t parent_id);

  const SpanContext& context() const { return record_.context; }
  const std::string& operation() const { return record_.operation; }

  void SetResource(std::string resource);
  void SetService(std::string service);
  void SetTag(std::string key, std::string value);
  // Ends the span and hands its record to the sink; later calls do nothing.
  void Finish(const Error& error = {});
  bool finished() const;

 private:
  mutable std::mutex mu_;
  SpanRecord record_;
  bool finished_ = false;
};

using SpanPtr = std::shared_ptr<Span>;

// A new span: the child of `parent` (same trace) or, without one, the root of
// a new trace with fresh random ids.
SpanPtr StartSpan(std::string operation, const SpanContext* parent = nullptr);

// Receives finished spans. By default they are dropped: this process ships
// no traces anywhere of its own; an agent-facing exporter or a test installs
// a sink. Set at start-up or in tests only.
using SpanSink = std::function<void(const SpanRecord&)>;
void SetSpanSink(SpanSink sink);

}  // namespace sorvik::tracing

#endif  // SORVIK_AWS_TRACING_SPAN_H_
