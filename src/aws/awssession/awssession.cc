#include "aws/awssession/awssession.h"

#include <cstdlib>
#include <string_view>

#include "aws/observability/observability.h"

namespace sorvik::awssession {
namespace {

bool IsExactlyTrue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "true";
}

}  // namespace

bool FipsEnabled() { return IsExactlyTrue("FEDRAMP_ENABLED") || IsExactlyTrue("FIPS_ENABLED"); }

ErrorOr<awsclient::Session> New(std::vector<awsclient::Config> overrides) {
  if (FipsEnabled()) {
    awsclient::Config fips;
    fips.use_fips_endpoint = true;
    overrides.push_back(std::move(fips));
  }
  return observability::NewSession(overrides);
}

}  // namespace sorvik::awssession
