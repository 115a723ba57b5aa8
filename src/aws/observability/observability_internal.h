// The session wrapping behind NewSession; here for the package's tests.
#ifndef SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_INTERNAL_H_
#define SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_INTERNAL_H_

#include "aws/awsclient/session.h"

namespace sorvik::observability {

// The session itself when tracing is off; otherwise a copy passed through
// the tracing client's session wrapper and then given the trace-propagation
// handlers.
awsclient::Session wrapSession(const awsclient::Session& session);

}  // namespace sorvik::observability

#endif  // SORVIK_AWS_OBSERVABILITY_OBSERVABILITY_INTERNAL_H_
