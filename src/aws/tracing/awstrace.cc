/*
 * Traces AWS requests by opening a span at the front of the send list and closing it at the end of
 * the complete list. The two handlers share no state but the span stored in the request's context,
 * so finishing without a start does nothing.
 */
#include "aws/tracing/awstrace.h"

#include <string>

#include "aws/tracing/tracing.h"

namespace sorvik::tracing {
namespace {

// The span this wrapper opened for a request; separate from the active
// span so a retried send reuses it instead of nesting a new one.
const awsclient::ContextKey<SpanPtr> kRequestSpan("tracing.aws_request_span");

void StartRequestSpan(awsclient::Request& request) {
  if (request.context().Get(kRequestSpan) != nullptr) return;
  SpanPtr parent = SpanFromContext(request.context());
  // Without an active span the new one gets no parent.
  SpanPtr span = StartSpan("aws.request", parent ? &parent->context() : nullptr);
  span->SetService("aws." + request.service_name());
  span->SetResource(request.service_name() + "." + request.operation_name());
  span->SetTag("aws.service", request.service_name());
  span->SetTag("aws.operation", request.operation_name());
  span->SetTag("aws.region", request.client().region);
  // Stored twice: as the active span for code further down, and under the private key for the
  // finish handler.
  request.SetContext(ContextWithSpan(request.context(), span).With(kRequestSpan, span));
}

void FinishRequestSpan(awsclient::Request& request) {
  const SpanPtr* span = request.context().Get(kRequestSpan);
  if (span == nullptr || *span == nullptr) return;
  // A status of 0 is treated as no response and adds no tag.
  if (request.http_response.status_code != 0) {
    (*span)->SetTag("http.status_code", std::to_string(request.http_response.status_code));
  }
  (*span)->Finish(request.error);
}

}  // namespace

awsclient::Session WrapSession(const awsclient::Session& session) {
  awsclient::Session traced = session;
  traced.handlers().send.PushFront(kSendHandlerName, StartRequestSpan);
  traced.handlers().complete.PushBack(kCompleteHandlerName, FinishRequestSpan);
  return traced;
}

}  // namespace sorvik::tracing
