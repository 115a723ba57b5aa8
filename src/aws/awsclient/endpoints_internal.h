// Endpoint resolution: partitions, FIPS host names and configured endpoint
// overrides, as the current AWS SDKs resolve them.
#ifndef SORVIK_AWS_AWSCLIENT_ENDPOINTS_INTERNAL_H_
#define SORVIK_AWS_AWSCLIENT_ENDPOINTS_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "aws/awsclient/config.h"
#include "aws/awsclient/session.h"
#include "aws/awshttp/http.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

struct Partition {
  std::string_view id;                    // "aws", "aws-cn", ...
  std::string_view dns_suffix;            // "amazonaws.com", ...
  std::string_view dualstack_dns_suffix;  // "api.aws", ...
};

// The partition a region belongs to; unknown regions fall in "aws".
const Partition& PartitionOf(std::string_view region);

// The service's host name in the region: "<prefix>[-fips].<region>.<suffix>",
// and with dual-stack "<prefix>[-fips].<region>.<dual-stack suffix>" or, by
// the service's rules, "<prefix>[-fips].dualstack.<region>.<suffix>"; a
// service with a global us-east-1 endpoint answers there at
// "<prefix>.<suffix>" when neither is asked for. The SSO portal lives at
// "portal.sso.<region>.<suffix>" and has neither form. Fails for a region
// that is not a plain DNS label sequence.
ErrorOr<std::string> ServiceHost(std::string_view endpoint_prefix, std::string_view region, bool fips,
                                 bool dualstack = false, const HostRules& rules = {});

// What selects an endpoint, besides the region and the FIPS switch.
struct EndpointSources {
  // The endpoint_url of the client's Config (wins over everything).
  std::optional<std::string> code_override;
  // The service's id as the configured-endpoint variables spell it, e.g.
  // "LAMBDA" for AWS_ENDPOINT_URL_LAMBDA and "lambda" in a services section.
  std::string env_suffix;
  std::string services_key;
  // The selected profile's settings and the shared files (for "services").
  const Section* profile = nullptr;
  const SharedFiles* files = nullptr;
};

// The configured endpoint URL, if any: the code override, then
// AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the profile's services
// section, the profile's endpoint_url. AWS_IGNORE_CONFIGURED_ENDPOINT_URLS
// (or ignore_configured_endpoint_urls in the profile) turns off all but the
// code override.
std::optional<std::string> ConfiguredEndpoint(const EndpointSources& sources);

// The endpoint for a service request: the configured one when there is one,
// otherwise https://<ServiceHost>.
ErrorOr<awshttp::Url> ResolveEndpoint(std::string_view endpoint_prefix, std::string_view region, bool fips,
                                      const EndpointSources& sources, bool dualstack = false,
                                      const HostRules& rules = {});

// Where a service's requests go and the region they are signed for.
struct ResolvedEndpoint {
  awshttp::Url url;
  std::string signing_region;
};

// The endpoint of a service's requests. With a region: ResolveEndpoint's,
// signed for the region. Without one, a service with a global endpoint
// (ServiceInfo::global_host: STS) goes to the configured endpoint, else to
// the global one ("https://sts.amazonaws.com"; with FIPS on, the FIPS
// endpoint of us-east-1), signed for us-east-1: botocore resolves STS
// without a region so, whether it is set to legacy or regional STS
// endpoints. Any other service fails with MissingRegion. `dualstack` and
// the service's host rules shape the regional host as ResolveEndpoint does.
ErrorOr<ResolvedEndpoint> ResolveServiceEndpoint(const ServiceInfo& service, std::string_view region, bool fips,
                                                 const EndpointSources& sources, bool dualstack = false);

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_ENDPOINTS_INTERNAL_H_
