// Configuration of the AWS client layer: the Config value that sessions are
// made from, and the shared configuration and credentials files.
#ifndef SORVIK_AWS_AWSCLIENT_CONFIG_H_
#define SORVIK_AWS_AWSCLIENT_CONFIG_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/sigv4/sigv4.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

enum class LogLevel { kOff, kDebug };
// Receives one log line (no trailing newline). Lines never hold secrets.
using LogSink = std::function<void(std::string_view line)>;

// Settings of a session or client. Every field is optional: an unset field
// falls back to the environment, then the shared files, then the default.
// A list of Configs is applied in order; a later set field wins.
struct Config {
  std::optional<std::string> region{};
  std::optional<bool> use_fips_endpoint{};
  // Endpoints that answer over IPv4 and IPv6 (AWS_USE_DUALSTACK_ENDPOINT,
  // use_dualstack_endpoint).
  std::optional<bool> use_dualstack_endpoint{};
  // Replaces the endpoint of every service client made with this config
  // ("https://host[:port][/path]").
  std::optional<std::string> endpoint_url{};
  // The shared-files profile; default AWS_PROFILE, else AWS_DEFAULT_PROFILE,
  // else "default".
  std::optional<std::string> profile{};
  // Attempts per request, first one included (standard retry mode: 3).
  std::optional<int> max_attempts{};
  // Scale of the exponential backoff between attempts (standard mode: 1 s,
  // so the n-th retry waits a random time below 2^(n-1) s, at most 20 s).
  std::optional<std::chrono::milliseconds> retry_base_delay{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Fixed credentials; skips the credential chain.
  std::optional<sigv4::Credentials> credentials{};
  std::optional<LogLevel> log_level{};
  // Where debug lines go; standard error when unset.
  LogSink log_sink{};

  // Applies the set fields of `later` over this one.
  void Merge(const Config& later);
};

// One section of a shared file: lower-case keys to values. A nested block
//   lambda =
//     endpoint_url = https://...
// is kept as the key "lambda.endpoint_url".
using Section = std::map<std::string, std::string>;

// The shared config (AWS_CONFIG_FILE, ~/.aws/config) and credentials
// (AWS_SHARED_CREDENTIALS_FILE, ~/.aws/credentials) files.
struct SharedFiles {
  std::string config_path;
  std::string credentials_path;
  std::map<std::string, Section> config_profiles;      // "[default]", "[profile x]"
  std::map<std::string, Section> credential_profiles;  // "[x]"
  std::map<std::string, Section> sso_sessions;         // "[sso-session x]"
  std::map<std::string, Section> services;             // "[services x]"

  bool HasProfile(const std::string& name) const;
  // The profile's settings; keys of the credentials file win.
  Section Profile(const std::string& name) const;
};

// Reads both files. A missing file is an empty one; an unreadable or
// malformed file is an error.
ErrorOr<SharedFiles> LoadSharedFiles();

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_CONFIG_H_
