// The one factory of AWS sessions: FIPS endpoints and trace propagation as
// the environment asks.
#ifndef SORVIK_AWS_AWSSESSION_AWSSESSION_H_
#define SORVIK_AWS_AWSSESSION_AWSSESSION_H_

#include <vector>

#include "aws/awsclient/session.h"
#include "core/errors/errors.h"

namespace sorvik::awssession {

// True when FEDRAMP_ENABLED or FIPS_ENABLED is exactly "true" (no other
// spelling counts).
bool FipsEnabled();

// A session from the overrides; with FIPS required, one more override that
// turns FIPS endpoints on is applied last, so it wins. Traced when
// DD_TRACE_ENABLED says so (see observability::NewSession).
ErrorOr<awsclient::Session> New(std::vector<awsclient::Config> overrides = {});

}  // namespace sorvik::awssession

#endif  // SORVIK_AWS_AWSSESSION_AWSSESSION_H_
