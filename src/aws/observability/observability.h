// Sessions with distributed tracing when the environment turns it on.
#ifndef SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_H_
#define SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_H_

#include <vector>

#include "aws/awsclient/session.h"
#include "core/errors/errors.h"

namespace sorvik::observability {

// Whether DD_TRACE_ENABLED holds a true boolean (1, t, T, TRUE, true,
// True). Any value other than the twelve boolean spellings, unset included,
// means off and logs the warning "failed to find DD_TRACE_ENABLED env
// variable" with the parser's complaint in the field "error". Read anew on
// every call.
bool TracingEnabled();

// Makes a session from the overrides and, with tracing on, returns its
// traced copy. A creation error is returned unchanged.
ErrorOr<awsclient::Session> NewSession(const std::vector<awsclient::Config>& overrides = {});

}  // namespace sorvik::observability

#endif  // SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_H_
