// Proxy selection from the environment, as curl and the AWS tools read it.
//
// https requests use https_proxy / HTTPS_PROXY, http requests http_proxy /
// HTTP_PROXY, and both fall back to all_proxy / ALL_PROXY (lower case is
// looked at first; an empty value counts as unset). Only no_proxy / NO_PROXY
// makes a host bypass the proxy: loopback addresses get no special case.
#ifndef SORVIK_AWS_AWSHTTP_PROXY_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_PROXY_INTERNAL_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/strings/strings.h"

namespace sorvik::awshttp {

// An HTTP proxy. Requests to http URLs go to it in absolute form; https
// requests tunnel through it with CONNECT.
struct Proxy {
  std::string host;      // name or address, IPv6 without brackets
  int port = 1080;       // curl's default when the URL names none
  std::string user;      // percent-decoded; empty for no authentication
  std::string password;  // percent-decoded

  // "http://host:port", with "user:***@" when there is a user: the password
  // is never shown.
  std::string Display() const;
  // The value of a Proxy-Authorization header (Basic), or empty.
  std::string Authorization() const;
  bool operator==(const Proxy&) const = default;
};

// Parses [http://][user[:password]@]host[:port][/]. Other schemes (https,
// socks) are refused; error messages mask the password.
ErrorOr<Proxy> ParseProxyUrl(std::string_view text);

// True when `no_proxy` (comma- or blank-separated entries: "*", host names,
// domain suffixes with or without a leading dot, IP addresses, each with an
// optional ":port") says that host:port is reached directly. `host` carries
// no brackets; names compare case-insensitively.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for a request to scheme://host:port, or nullopt to go direct.
// A proxy variable that cannot be parsed is an error, not a silent direct
// connection.
ErrorOr<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host, int port,
                                       const EnvLookup& env = strings::GetEnv);

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_PROXY_INTERNAL_H_
