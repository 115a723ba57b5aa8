// The tracing client's AWS session wrapper: every request made through a
// wrapped session runs under its own span, a child of the request
// context's active span when there is one.
#ifndef SORVIK_AWS_TRACING_AWSTRACE_H_
#define SORVIK_AWS_TRACING_AWSTRACE_H_

#include "aws/awsclient/session.h"

namespace sorvik::tracing {

// The names under which the wrapper registers its handlers, so that callers
// can take them off a single request.
inline constexpr char kSendHandlerName[] = "sorvik.tracing.aws.start_span";
inline constexpr char kCompleteHandlerName[] = "sorvik.tracing.aws.finish_span";

// A copy of `session` whose send list starts with the span-opening handler
// and whose complete list ends with the span-finishing one. The session
// passed in is left as it was.
awsclient::Session WrapSession(const awsclient::Session& session);

}  // namespace sorvik::tracing

#endif  // SORVIK_AWS_TRACING_AWSTRACE_H_
