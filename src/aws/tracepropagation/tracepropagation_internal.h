// The pieces of trace propagation that WrapSessionWithSorvikHandlers puts
// together; here for the package's tests.
#ifndef SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_INTERNAL_H_
#define SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_INTERNAL_H_

#include <any>
#include <optional>
#include <string>

#include "aws/awsclient/request.h"
#include "aws/tracing/tracing.h"
#include "core/log/log.h"

namespace sorvik::tracepropagation {

// A span context in the tracing client's text-map form.
using spanCtxMap = tracing::TextMap;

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

#endif  // SORVIK_AWS_TRACEPROPAGATION_TRACEPROPAGATION_INTERNAL_H_
