/*
 * Decides from two environment variables whether FIPS endpoints are required, and hands that
 * choice to observability::NewSession as the last of the caller's overrides.
 */
#include "aws/awssession/awssession.h"

#include "aws/observability/observability.h"
#include "core/strings/strings.h"

namespace sorvik::awssession {

bool FipsEnabled() { return strings::GetEnv("FEDRAMP_ENABLED") == "true" || strings::GetEnv("FIPS_ENABLED") == "true"; }

ErrorOr<awsclient::Session> New(std::vector<awsclient::Config> overrides) {
  if (FipsEnabled()) {
    awsclient::Config fips;
    fips.use_fips_endpoint = true;
    // The vector was taken by value, so the caller's own list does not grow.
    overrides.push_back(std::move(fips));
  }
  return observability::NewSession(overrides);
}

}  // namespace sorvik::awssession
