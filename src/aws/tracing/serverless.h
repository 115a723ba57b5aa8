// The serverless-function wrapper of our tracing client.
//
// A Lambda handler run through RunInvocation gets a span for the invocation
// (continuing the caller's trace when the client context carries one), and
// that span's context is the wrapper's current context for as long as the
// handler runs. Metrics submitted while no invocation is being served have
// nowhere to go and are dropped.
#ifndef SORVIK_AWS_TRACING_SERVERLESS_H_
#define SORVIK_AWS_TRACING_SERVERLESS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/context.h"
#include "aws/tracing/tracing.h"
#include "core/errors/errors.h"

namespace sorvik::tracing::serverless {

struct Metric {
  std::string name;
  double value = 0;
  int64_t unix_seconds = 0;
  std::vector<std::string> tags;
};

// Receives the metrics of one invocation as they are submitted.
using MetricSink = std::function<void(const Metric&)>;

// The context of the invocation being served, or nullopt outside one.
std::optional<awsclient::Context> CurrentContext();

using Handler = std::function<Error(const awsclient::Context& ctx)>;

// Serves one invocation: starts the span "aws.lambda" (a child of the span
// context in `caller`, when it holds one), makes it the current context,
// runs the handler, finishes the span with the handler's error and clears
// the current context. One invocation at a time per process.
Error RunInvocation(const Handler& handler, const TextMap& caller, MetricSink sink);

// Submits a distribution metric for the current invocation; dropped when
// there is none.
void Distribution(std::string_view name, double value, int64_t unix_seconds, std::vector<std::string> tags);

}  // namespace sorvik::tracing::serverless

#endif  // SORVIK_AWS_TRACING_SERVERLESS_H_
