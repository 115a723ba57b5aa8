#include "aws/awshttp/proxy_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aws/awshttp/address_internal.h"
#include "aws/awshttp/http.h"
#include "core/strings/strings.h"
#include "net/urls/urls.h"

namespace sorvik::awshttp {
namespace {

// Parses a decimal port 1..65535; -1 when invalid.
int ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 literal has
// no port. Returns false on a malformed port or brackets.
bool SplitHostOptionalPort(std::string_view text, std::string_view* host, std::optional<int>* port) {
  *port = std::nullopt;
  const size_t colons = std::count(text.begin(), text.end(), ':');
  const bool bracketed_alone = text.starts_with("[") && text.find(']') == text.size() - 1;
  if (bracketed_alone || (!text.starts_with("[") && colons != 1)) {
    *host = bracketed_alone ? text.substr(1, text.size() - 2) : text;  // a name, or an IPv6 literal
    return true;
  }
  auto split = urls::SplitHostPort(text);
  if (!split.ok()) return false;
  int p = ParsePort(split->port);
  if (p < 0) return false;
  *host = split->host;
  *port = p;
  return true;
}

bool NoProxyEntryMatches(std::string_view entry, std::string_view host, int port) {
  if (entry == "*") return true;
  std::string_view name;
  std::optional<int> entry_port;
  if (!SplitHostOptionalPort(entry, &name, &entry_port)) return false;
  if (entry_port && *entry_port != port) return false;
  std::string want = strings::AsciiStrToLower(name);
  std::string have = strings::AsciiStrToLower(host);
  if (ipaddr::Addr have_ip; ParseIpLiteral(have, &have_ip)) {
    ipaddr::Addr want_ip;
    return ParseIpLiteral(want, &want_ip) && want_ip == have_ip;
  }
  while (want.starts_with(".")) want.erase(0, 1);
  if (want.ends_with(".")) want.pop_back();
  if (have.ends_with(".")) have.pop_back();
  if (want.empty()) return false;
  return have == want ||
         (have.size() > want.size() && have.ends_with(want) && have[have.size() - want.size() - 1] == '.');
}

std::optional<std::string> FirstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto v = env(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string Proxy::Display() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("http://{}{}:{}", user.empty() ? "" : user + ":***@", h, port);
}

std::string Proxy::Authorization() const {
  if (user.empty()) return "";
  return "Basic " + strings::Base64Encode(user + ":" + password);
}

ErrorOr<Proxy> ParseProxyUrl(std::string_view text) {
  std::string_view rest = strings::StripAsciiWhitespace(text);
  size_t at = rest.rfind('@');
  size_t sep = rest.find("://");
  // What an error message may show: never the password.
  std::string shown(rest);
  if (at != std::string_view::npos) {
    size_t start = sep != std::string_view::npos && sep < at ? sep + 3 : 0;
    shown.replace(start, at - start, "***");
  }
  if (sep != std::string_view::npos) {
    std::string scheme = strings::AsciiStrToLower(rest.substr(0, sep));
    if (scheme != "http")
      return Errorf("invalid proxy URL {:?}: scheme {:?} is not supported (only http proxies are)", shown, scheme);
    rest.remove_prefix(sep + 3);
    at = rest.rfind('@');
  }
  Proxy proxy;
  if (at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    size_t colon = userinfo.find(':');
    proxy.user = urls::PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = urls::PercentDecode(userinfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  std::string_view host;
  std::optional<int> port;
  if (!SplitHostOptionalPort(rest, &host, &port) || host.empty() ||
      host.find_first_of(" \t\r\n@") != std::string_view::npos)
    return Errorf("invalid proxy URL {:?}: bad host or port", shown);
  proxy.host = std::string(host);
  if (port) proxy.port = *port;
  return proxy;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port) {
  size_t i = 0;
  while (i < no_proxy.size()) {
    size_t end = no_proxy.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(i, end - i);
    if (!entry.empty() && NoProxyEntryMatches(entry, host, port)) return true;
    i = end + 1;
  }
  return false;
}

ErrorOr<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host, int port, const EnvLookup& env) {
  std::optional<std::string> setting = scheme == "https"
                                           ? FirstSet(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                           : FirstSet(env, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  if (!setting) return std::optional<Proxy>();
  if (auto no_proxy = FirstSet(env, {"no_proxy", "NO_PROXY"}); no_proxy && NoProxyMatches(*no_proxy, host, port))
    return std::optional<Proxy>();
  auto proxy = ParseProxyUrl(*setting);
  if (!proxy.ok()) return proxy.error();
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace sorvik::awshttp
