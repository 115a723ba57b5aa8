// Credentials: the provider chain of the AWS CLI v2 and a refreshing cache.
//
// The chain, first configured source wins:
//   1. environment: AWS_ACCESS_KEY_ID (which decides), AWS_SECRET_ACCESS_KEY,
//      AWS_SECURITY_TOKEN or else AWS_SESSION_TOKEN, AWS_CREDENTIAL_EXPIRATION;
//      skipped when the program itself names the profile;
//   2. the selected profile's role: role_arn (without web_identity_token_file)
//      assumed with the credentials of source_profile or credential_source;
//   3. web identity: AWS_WEB_IDENTITY_TOKEN_FILE / AWS_ROLE_ARN /
//      AWS_ROLE_SESSION_NAME, each else the profile's web_identity_token_file /
//      role_arn / role_session_name;
//   4. IAM Identity Center (sso_session or the legacy sso_start_url form, from
//      the AWS CLI's token cache);
//   5. static keys of the profile in the credentials file;
//   6. credential_process of the profile (either file), split into words as
//      the AWS CLI does and run without a shell;
//   7. static keys of the profile in the config file;
//   8. container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or
//      _FULL_URI, with AWS_CONTAINER_AUTHORIZATION_TOKEN[_FILE]);
//   9. EC2 instance metadata with IMDSv2 tokens, unless
//      AWS_EC2_METADATA_DISABLED is true.
// Static keys pair only within one file: an access key id in one file and the
// secret in the other is a partial-credentials error. A source profile that
// holds static keys, or no role, gives its own credentials (steps 3 to 7
// without the environment), even when it also names a role; only a source
// profile with a role and no keys is assumed in turn.
// A source that is configured but fails ends the search with its error
// (there is no silent fallback to another identity), and so do credentials
// that a source hands out already expired. When no source is configured, the
// error lists every source tried and why it was passed over.
#ifndef SORVIK_AWS_AWSCLIENT_CREDENTIALS_H_
#define SORVIK_AWS_AWSCLIENT_CREDENTIALS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/config.h"
#include "aws/awshttp/http.h"
#include "aws/sigv4/sigv4.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

using Credentials = sigv4::Credentials;

struct CredentialProvider {
  std::string name;  // for messages: "AssumeRole", "profile \"p\" of <file>"...
  // The kind of source in the AWS CLI's words, stable for display: "env",
  // "shared-credentials-file", "config-file", "assume-role",
  // "assume-role-with-web-identity", "sso", "process", "container-role",
  // "iam-role", or "static" for credentials given in code.
  std::string kind;
  std::function<ErrorOr<Credentials>()> retrieve;
};

// Resolves credentials on first use and refreshes temporary ones five
// minutes before they expire. Thread-safe; shared by copies of a session.
class CredentialCache {
 public:
  using Selector = std::function<ErrorOr<CredentialProvider>()>;
  explicit CredentialCache(Selector select) : select_(std::move(select)) {}
  static std::shared_ptr<CredentialCache> Fixed(Credentials credentials);
  static std::shared_ptr<CredentialCache> FromProvider(CredentialProvider provider);

  ErrorOr<Credentials> Get();
  // The kind of the source that Get() chose (CredentialProvider::kind);
  // empty until a source has been chosen.
  std::string SourceKind();
  // Drops the cached credentials so the next Get() fetches anew.
  void Expire();

  static constexpr std::chrono::minutes kRefreshWindow{5};

 private:
  std::mutex mu_;
  Selector select_;
  std::optional<CredentialProvider> provider_;
  std::optional<Credentials> cached_;
};

// What the chain reads besides the environment.
struct ChainSettings {
  SharedFiles files;
  std::string profile = "default";
  // The program named the profile itself: environment keys then do not
  // override it.
  bool profile_from_code = false;
  // Region and FIPS switch for STS calls; STS's global endpoint when unset.
  std::optional<std::string> region;
  bool fips = false;
  awshttp::TransportOptions transport_options;
  LogLevel log_level = LogLevel::kOff;
  LogSink log_sink;
};

// Picks the first configured source of the chain (see above). Nothing is
// fetched until the provider's retrieve() is called.
ErrorOr<CredentialProvider> SelectDefaultProvider(const ChainSettings& settings);

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_CREDENTIALS_H_
