/*
 * Turns environment, shared files and code overrides into a Session, and a Session into the
 * ClientInfo that requests run on. New settles the profile first, because the other settings are
 * looked up in it, then lays the overrides on top and prepares a credential cache. NewClientInfo
 * applies a client's own Config over a copy of the session's and resolves the endpoint; a failure
 * there is stored for the first request to report, not returned.
 */
#include "aws/awsclient/session.h"

#include <charconv>

#include <fmt/format.h>

#include "aws/awsclient/config_internal.h"
#include "aws/awsclient/endpoints_internal.h"
#include "core/strings/strings.h"
#include "core/text/text.h"

namespace sorvik::awsclient {

ErrorOr<Session> Session::New(const std::vector<Config>& overrides) {
  // The overrides are merged on their own first: their profile is needed before any profile
  // setting can be read, while their other values must be applied last.
  Config merged;
  for (const Config& c : overrides) merged.Merge(c);

  Session s;
  auto files = LoadSharedFiles();
  if (!files.ok()) return files.error();
  s.files_ = std::make_shared<const SharedFiles>(std::move(*files));

  bool named = false;
  // Code wins over AWS_PROFILE, which wins over AWS_DEFAULT_PROFILE; otherwise the name stays
  // "default".
  if (merged.profile) {
    s.profile_name_ = *merged.profile;
    named = true;
  } else if (auto env = strings::GetNonEmptyEnv("AWS_PROFILE")) {
    s.profile_name_ = *env;
    named = true;
  } else if (auto older = strings::GetNonEmptyEnv("AWS_DEFAULT_PROFILE")) {
    s.profile_name_ = *older;
    named = true;
  }
  // Only a profile that was asked for must exist. A missing "default" is normal, for instance
  // where everything comes from the environment.
  if (named && !s.files_->HasProfile(s.profile_name_))
    return Errorf("SharedConfigProfileNotExists: profile {} not found in {} or {}", text::Quote(s.profile_name_),
                  s.files_->config_path, s.files_->credentials_path);
  const Section profile = s.files_->Profile(s.profile_name_);

  Config resolved;
  resolved.region = strings::GetNonEmptyEnv("AWS_REGION");
  if (!resolved.region) resolved.region = strings::GetNonEmptyEnv("AWS_DEFAULT_REGION");
  if (!resolved.region) resolved.region = Lookup(profile, "region");

  // Tells three outcomes apart: an error for text that is not a boolean, nullopt when neither
  // source has the setting, and the value. `where` remembers the source so that the error can name
  // it.
  auto bool_setting = [&](const char* env, const char* key) -> ErrorOr<std::optional<bool>> {
    std::optional<std::string> text = strings::GetNonEmptyEnv(env);
    std::string where = env;
    if (!text) {
      text = Lookup(profile, key);
      where = fmt::format("{} of profile {}", key, text::Quote(s.profile_name_));
    }
    if (!text) return std::optional<bool>();
    auto b = ParseAwsConfigBool(*text);
    if (!b) return Errorf("invalid {}: {} is not true or false", where, text::Quote(*text));
    return std::optional<bool>(b);
  };
  auto fips = bool_setting("AWS_USE_FIPS_ENDPOINT", "use_fips_endpoint");
  if (!fips.ok()) return fips.error();
  resolved.use_fips_endpoint = *fips;
  auto dualstack = bool_setting("AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint");
  if (!dualstack.ok()) return dualstack.error();
  resolved.use_dualstack_endpoint = *dualstack;

  std::optional<std::string> attempts = strings::GetNonEmptyEnv("AWS_MAX_ATTEMPTS");
  if (!attempts) attempts = Lookup(profile, "max_attempts");
  if (attempts) {
    int n = 0;
    auto [ptr, ec] = std::from_chars(attempts->data(), attempts->data() + attempts->size(), n);
    // from_chars stops at the first character it cannot use, so "3x" parses as 3 and only the
    // pointer check rejects it. Zero fails n < 1, and a number too big for int sets ec.
    if (ec != std::errc() || ptr != attempts->data() + attempts->size() || n < 1)
      return Errorf("invalid max_attempts {}: must be a whole number of at least 1", text::Quote(*attempts));
    resolved.max_attempts = n;
  }
  s.ca_bundle_ =
      ExpandHome(strings::GetNonEmptyEnv("AWS_CA_BUNDLE").value_or(Lookup(profile, "ca_bundle").value_or("")));

  // Must follow all the environment and profile lookups, so that values given in code replace
  // them.
  resolved.Merge(merged);
  s.config_ = std::move(resolved);
  s.handlers_ = DefaultHandlers();

  if (s.config_.credentials) {
    s.credentials_ = CredentialCache::Fixed(*s.config_.credentials);
  } else {
    // From here on the settings come from s.config_, as `resolved` has been moved from. The chain
    // therefore sees the region and switches with the overrides applied.
    ChainSettings chain;
    chain.files = *s.files_;
    chain.profile = s.profile_name_;
    chain.profile_from_code = merged.profile.has_value();
    chain.region = s.config_.region;
    chain.fips = s.config_.use_fips_endpoint.value_or(false);
    chain.transport_options.ca_bundle = s.ca_bundle_;
    if (s.config_.connect_timeout) chain.transport_options.connect_timeout = *s.config_.connect_timeout;
    chain.log_level = s.config_.log_level.value_or(LogLevel::kOff);
    chain.log_sink = s.config_.log_sink;
    // The lambda owns a copy of the settings, because the cache can outlive this session. Later
    // changes through config() do not reach it.
    s.credentials_ = std::make_shared<CredentialCache>([chain] { return SelectDefaultProvider(chain); });
  }
  return s;
}

std::optional<std::string> Session::ProfileSetting(const std::string& key) const {
  // A default-constructed session has no files.
  if (!files_) return std::nullopt;
  return Lookup(files_->Profile(profile_name_), key);
}

std::string Session::credential_source() const {
  // Static credentials are known without a request, so they are reported at once.
  if (config_.credentials) return "static";
  return credentials_ ? credentials_->SourceKind() : std::string();
}

std::shared_ptr<ClientInfo> Session::NewClientInfo(const ServiceInfo& service, const Config& client_config) const {
  // Merging into a copy keeps one client's settings out of the session and of the clients made
  // later.
  Config c = config_;
  c.Merge(client_config);
  auto info = std::make_shared<ClientInfo>();
  info->service_name = service.service_name;
  info->signing_name = service.signing_name;
  info->s3_signing = service.s3_signing;
  info->region = c.region.value_or("");
  // Stands in for the files of a default-constructed session. `sources` keeps pointers to this
  // object and to `profile`, so both must live until the last use of `sources`.
  static const SharedFiles kNoFiles;
  const SharedFiles& files = files_ ? *files_ : kNoFiles;
  const Section profile = files.Profile(profile_name_);
  EndpointSources sources{c.endpoint_url, service.env_suffix, service.services_key, &profile, &files};
  auto endpoint = ResolveServiceEndpoint(service, info->region, c.use_fips_endpoint.value_or(false), sources,
                                         c.use_dualstack_endpoint.value_or(false));
  if (endpoint.ok()) {
    info->endpoint = std::move(endpoint->url);
    // The resolver has the last word on the signing region, which may differ from the configured
    // one.
    info->region = std::move(endpoint->signing_region);
    info->endpoint_configured = ConfiguredEndpoint(sources).has_value();
  } else {
    info->endpoint_error = endpoint.error();
  }
  // Unset values leave the RetryPolicy defaults of 3 attempts and 1000 ms in place.
  if (c.max_attempts) info->retry.max_attempts = *c.max_attempts;
  if (c.retry_base_delay) info->retry.base_delay = *c.retry_base_delay;
  info->transport_options.ca_bundle = ca_bundle_;
  if (c.connect_timeout) info->transport_options.connect_timeout = *c.connect_timeout;
  info->transport = std::make_shared<awshttp::TransportPool>();
  // Each client gets its own quota, so a failing service used by one client does not use up the
  // retries of another.
  info->quota = std::make_shared<RetryQuota>();
  if (c.credentials) {
    // Also taken when the session itself holds static credentials, since `c` starts as a copy of
    // its configuration.
    info->credentials = CredentialCache::Fixed(*c.credentials);
  } else if (credentials_) {
    // Shares the session's cache, so credentials resolved for one client serve the others too.
    info->credentials = credentials_;
  } else {
    // A default-constructed session has no credential chain; its requests
    // must fail rather than go out unsigned.
    info->credentials = std::make_shared<CredentialCache>([]() -> ErrorOr<CredentialProvider> {
      return Error::New("NoCredentialProviders: the session was not made with Session::New");
    });
  }
  info->log_level = c.log_level.value_or(LogLevel::kOff);
  info->log_sink = c.log_sink;
  return info;
}

}  // namespace sorvik::awsclient
