/*
 * Decides which URL a service request goes to and which region it is signed for. A configured
 * endpoint, taken from the program, the environment or the profile, wins and bypasses host
 * building. Otherwise the shape of the region's name selects a partition, whose DNS suffix
 * completes the host name. Without a region, only a service that has a global host gets an
 * endpoint, and it is signed for a fixed region.
 */
#include "aws/awsclient/endpoints_internal.h"

#include <cctype>

#include <fmt/format.h>

#include "aws/awsclient/config_internal.h"
#include "core/strings/strings.h"
#include "core/text/text.h"

namespace sorvik::awsclient {
namespace {

// PartitionOf returns references to these constants, so they have to outlive every call. The
// values follow the field order of Partition: id, ordinary suffix, dual-stack suffix.
constexpr Partition kAws{"aws", "amazonaws.com", "api.aws"};
constexpr Partition kAwsCn{"aws-cn", "amazonaws.com.cn", "api.amazonwebservices.com.cn"};
constexpr Partition kAwsUsGov{"aws-us-gov", "amazonaws.com", "api.aws"};
constexpr Partition kAwsIso{"aws-iso", "c2s.ic.gov", "api.aws.ic.gov"};
constexpr Partition kAwsIsoB{"aws-iso-b", "sc2s.sgov.gov", "api.aws.scloud"};
constexpr Partition kAwsIsoE{"aws-iso-e", "cloud.adc-e.uk", "api.cloud-aws.adc-e.uk"};
constexpr Partition kAwsIsoF{"aws-iso-f", "csp.hci.ic.gov", "api.aws.hci.ic.gov"};

// "<prefix>-<word>-<digits>", the shape of the partitions' region names.
bool RegionShape(std::string_view region, std::string_view prefix) {
  if (!region.starts_with(prefix)) return false;
  std::string_view rest = region.substr(prefix.size());
  // The last dash splits word from digits: "us-gov-west-1" without its prefix is "west-1", giving
  // "west" and "1".
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
  // The word may not contain a dash, so "us-gov-a-b-1" does not match and PartitionOf falls back
  // to "aws".
  for (char c : rest.substr(0, dash))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  for (char c : rest.substr(dash + 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The error a request without a region fails with.
Error MissingRegionError() {
  return Error::New(
      "MissingRegion: could not find region configuration: set the AWS_REGION environment variable, "
      "the region setting of the profile in the shared config file (~/.aws/config), or the program's "
      "region option");
}

// The region a global endpoint's requests are signed for.
constexpr std::string_view kGlobalSigningRegion = "us-east-1";

// The region is pasted straight into a host name, where a dot or a slash would change which host
// is meant. 63 is the longest label DNS allows.
bool ValidRegion(std::string_view region) {
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
  for (char c : region)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '-')
      return false;
  return true;
}

}  // namespace

const Partition& PartitionOf(std::string_view region) {
  // Each prefix ends in a dash, so "us-iso-" does not match "us-isob-east-1" and the order of
  // these tests does not matter.
  if (RegionShape(region, "us-gov-")) return kAwsUsGov;
  if (RegionShape(region, "us-isob-")) return kAwsIsoB;
  if (RegionShape(region, "us-isof-")) return kAwsIsoF;
  if (RegionShape(region, "us-iso-")) return kAwsIso;
  if (RegionShape(region, "eu-isoe-")) return kAwsIsoE;
  if (RegionShape(region, "cn-")) return kAwsCn;
  // These names do not end in a number, so the shape test cannot recognise them and they are
  // compared whole.
  if (region == "aws-us-gov-global") return kAwsUsGov;
  if (region == "aws-cn-global") return kAwsCn;
  return kAws;
}

ErrorOr<std::string> ServiceHost(std::string_view endpoint_prefix, std::string_view region, bool fips, bool dualstack,
                                 const HostRules& rules) {
  if (!ValidRegion(region))
    return Errorf("InvalidParameter: invalid region {}: a region is lower-case letters, digits and dashes",
                  text::Quote(region));
  const Partition& p = PartitionOf(region);
  // Returns before the FIPS and dual-stack choices are looked at, so neither changes the portal's
  // host.
  if (endpoint_prefix == "portal.sso") return fmt::format("portal.sso.{}.{}", region, p.dns_suffix);
  const char* fips_mark = fips ? "-fips" : "";
  // The label form keeps the ordinary suffix: s3 in eu-west-1 gives
  // s3.dualstack.eu-west-1.amazonaws.com, while lambda, without the rule, gives
  // lambda.eu-west-1.api.aws.
  if (dualstack && rules.dualstack_label)
    return fmt::format("{}{}.dualstack.{}.{}", endpoint_prefix, fips_mark, region, p.dns_suffix);
  if (dualstack) return fmt::format("{}{}.{}.{}", endpoint_prefix, fips_mark, region, p.dualstack_dns_suffix);
  // Dual-stack requests have already returned. With FIPS on, us-east-1 keeps its region in the
  // name, as in s3-fips.us-east-1.amazonaws.com.
  if (!fips && rules.global_us_east_1 && region == "us-east-1")
    return fmt::format("{}.{}", endpoint_prefix, p.dns_suffix);
  return fmt::format("{}{}.{}.{}", endpoint_prefix, fips_mark, region, p.dns_suffix);
}

std::optional<std::string> ConfiguredEndpoint(const EndpointSources& sources) {
  // Comes before the ignore switch is read, which is why the switch cannot turn it off.
  if (sources.code_override) return sources.code_override;
  bool ignore =
      ParseAwsConfigBool(strings::GetNonEmptyEnv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS").value_or("")).value_or(false);
  // Either switch is enough: a false in the environment does not cancel a true in the profile. A
  // value that does not parse as a boolean counts as false.
  if (!ignore && sources.profile != nullptr)
    ignore =
        ParseAwsConfigBool(Lookup(*sources.profile, "ignore_configured_endpoint_urls").value_or("")).value_or(false);
  if (ignore) return std::nullopt;
  if (!sources.env_suffix.empty()) {
    std::string var = "AWS_ENDPOINT_URL_" + sources.env_suffix;
    if (auto v = strings::GetNonEmptyEnv(var.c_str())) return v;
  }
  // The general variable is read before the profile, so it wins even over a service-specific URL
  // in the services section.
  if (auto v = strings::GetNonEmptyEnv("AWS_ENDPOINT_URL")) return v;
  if (sources.profile != nullptr) {
    // The profile's setting only names a section in the shared files. If that section is absent or
    // lacks this service's key, the search goes on to the profile's own endpoint_url.
    if (auto services = Lookup(*sources.profile, "services"); services && sources.files != nullptr) {
      auto it = sources.files->services.find(*services);
      if (it != sources.files->services.end())
        if (auto v = Lookup(it->second, sources.services_key + ".endpoint_url")) return v;
    }
    if (auto v = Lookup(*sources.profile, "endpoint_url")) return v;
  }
  return std::nullopt;
}

ErrorOr<awshttp::Url> ResolveEndpoint(std::string_view endpoint_prefix, std::string_view region, bool fips,
                                      const EndpointSources& sources, bool dualstack, const HostRules& rules) {
  // A configured URL is used as written: the region is not validated and the FIPS and dual-stack
  // choices do not alter it.
  if (auto configured = ConfiguredEndpoint(sources)) return awshttp::ParseUrl(*configured);
  auto host = ServiceHost(endpoint_prefix, region, fips, dualstack, rules);
  if (!host.ok()) return host.error();
  return awshttp::Url{"https", *host, "/"};
}

ErrorOr<ResolvedEndpoint> ResolveServiceEndpoint(const ServiceInfo& service, std::string_view region, bool fips,
                                                 const EndpointSources& sources, bool dualstack) {
  if (!region.empty()) {
    auto url = ResolveEndpoint(service.endpoint_prefix, region, fips, sources, dualstack, service.host_rules);
    if (!url.ok()) return url.error();
    // A configured endpoint is still signed for the caller's region.
    return ResolvedEndpoint{std::move(*url), std::string(region)};
  }
  // Tested before the configured endpoint, so a service without a global host needs a region even
  // when its URL is configured.
  if (service.global_host.empty()) return MissingRegionError();
  const std::string signing_region(kGlobalSigningRegion);
  if (auto configured = ConfiguredEndpoint(sources)) {
    auto url = awshttp::ParseUrl(*configured);
    if (!url.ok()) return url.error();
    return ResolvedEndpoint{std::move(*url), signing_region};
  }
  if (!fips) return ResolvedEndpoint{{"https", service.global_host, "/"}, signing_region};
  // The global host has no FIPS form here, so the regional name is built instead; for STS that is
  // sts-fips.us-east-1.amazonaws.com.
  auto host = ServiceHost(service.endpoint_prefix, signing_region, true);
  if (!host.ok()) return host.error();
  return ResolvedEndpoint{{"https", *host, "/"}, signing_region};
}

}  // namespace sorvik::awsclient
