/*
 * One process-wide slot, guarded by a mutex, holds the context and sink of the running invocation.
 * RunInvocation fills it before calling the handler and empties it once the handler returns, while
 * CurrentContext and Distribution read it from whichever thread calls them.
 */
#include "aws/tracing/serverless.h"

#include <mutex>
#include <utility>

namespace sorvik::tracing::serverless {
namespace {

struct Invocation {
  awsclient::Context ctx;
  MetricSink sink;
};

std::mutex mu;
std::optional<Invocation>& Current() {
  static auto* current = new std::optional<Invocation>;
  return *current;
}

}  // namespace

std::optional<awsclient::Context> CurrentContext() {
  std::lock_guard lock(mu);
  if (!Current()) return std::nullopt;
  return Current()->ctx;
}

Error RunInvocation(const Handler& handler, const TextMap& caller, MetricSink sink) {
  auto parent = Extract(caller);
  // A carrier that Extract rejects does not fail the invocation; its span then becomes the root of
  // a new trace.
  SpanPtr span = StartSpan("aws.lambda", parent.ok() ? &*parent : nullptr);
  awsclient::Context ctx = ContextWithSpan(awsclient::Context(), span);
  {
    std::lock_guard lock(mu);
    Current() = Invocation{ctx, std::move(sink)};
  }
  Error err = handler(ctx);
  {
    std::lock_guard lock(mu);
    Current().reset();
  }
  span->Finish(err);
  return err;
}

void Distribution(std::string_view name, double value, int64_t unix_seconds, std::vector<std::string> tags) {
  MetricSink sink;
  {
    std::lock_guard lock(mu);
    if (!Current() || !Current()->sink) return;
    // The sink is copied so that it runs unlocked: one that called CurrentContext or Distribution
    // under this non-recursive mutex would deadlock.
    sink = Current()->sink;
  }
  sink(Metric{std::string(name), value, unix_seconds, std::move(tags)});
}

}  // namespace sorvik::tracing::serverless
