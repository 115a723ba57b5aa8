// Session: configuration, credentials and handler lists shared by the
// service clients made from it.
//
//   auto session = Session::New({Config{.region = "eu-west-1"}});
//   if (!session.ok()) ...
//   session->config().region = "us-east-1";   // before making clients
//   lambda::Client client(*session);
//
// Creation reads the environment and the shared files (an unreadable or
// malformed file, or a profile that was asked for by name and does not
// exist, is an error) but fetches no credentials: those are resolved on the
// first request that needs them, so a run that stops earlier never touches
// them. Copies are independent in their configuration and handler lists and
// share the resolved credentials.
#ifndef SORVIK_AWS_AWSCLIENT_SESSION_H_
#define SORVIK_AWS_AWSCLIENT_SESSION_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/awsclient/config.h"
#include "aws/awsclient/credentials.h"
#include "aws/awsclient/request.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

// Where a service's host names depart from "<prefix>[-fips].<region>.<suffix>"
// (see ServiceHost in endpoints_internal.h).
struct HostRules {
  // Dual-stack hosts are "<prefix>[-fips].dualstack.<region>.<suffix>" (S3)
  // rather than under the partition's dual-stack suffix ("api.aws").
  bool dualstack_label = false;
  // Plain us-east-1 requests go to the global "<prefix>.<suffix>" (S3's
  // legacy endpoint, which botocore still picks by default).
  bool global_us_east_1 = false;
};

// How a service is named for endpoints and signing.
struct ServiceInfo {
  std::string service_name;     // "lambda"
  std::string signing_name;     // "lambda"
  std::string endpoint_prefix;  // "lambda"
  std::string env_suffix;       // "LAMBDA" (AWS_ENDPOINT_URL_LAMBDA)
  std::string services_key;     // "lambda" (services section)
  HostRules host_rules{};
  // S3's variant of SigV4 (sigv4::SigningParams::s3).
  bool s3_signing = false;
};

class Session {
 public:
  // An empty session (no configuration, no credentials); use New().
  Session() = default;

  // Defaults, then environment and shared files, then `overrides` in order.
  static ErrorOr<Session> New(const std::vector<Config>& overrides = {});

  // The resolved configuration: region and FIPS switch already hold what the
  // environment and the profile gave. Changes affect clients made later.
  Config& config() { return config_; }
  const Config& config() const { return config_; }

  // The lists every request of every client of this session starts from.
  Handlers& handlers() { return handlers_; }
  const Handlers& handlers() const { return handlers_; }

  const std::string& profile_name() const { return profile_name_; }
  // A setting of the selected profile, as the shared files give it (a
  // nested one as "s3.addressing_style"); nullopt when unset or empty.
  std::optional<std::string> ProfileSetting(const std::string& key) const;

  // The kind of source that gave the session's credentials, in the AWS
  // CLI's words ("env", "shared-credentials-file", "assume-role", "sso"...,
  // see CredentialProvider::kind); empty until a request of a client of this
  // session (or of a copy) has resolved them.
  std::string credential_source() const;

  // What a client of `service` needs, with `client_config` applied over the
  // session's configuration.
  std::shared_ptr<ClientInfo> NewClientInfo(const ServiceInfo& service, const Config& client_config = {}) const;

 private:
  Config config_;
  Handlers handlers_;
  std::shared_ptr<const SharedFiles> files_;
  std::string profile_name_ = "default";
  std::string ca_bundle_;
  std::shared_ptr<CredentialCache> credentials_;
};

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_SESSION_H_
