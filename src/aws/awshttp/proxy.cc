#include "aws/awshttp/proxy_internal.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aws/awshttp/http.h"
#include "core/strings/strings.h"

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

// The canonical text of an IP literal, or empty when `host` is none.
std::string CanonicalIp(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return inet_ntop(AF_INET, buf, out, sizeof out);
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) return inet_ntop(AF_INET6, buf, out, sizeof out);
  return "";
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 literal has
// no port. Returns false on a malformed port.
bool SplitHostPort(std::string_view text, std::string_view* host, std::optional<int>* port) {
  *port = std::nullopt;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(":")) return false;
    int p = ParsePort(rest.substr(1));
    if (p < 0) return false;
    *port = p;
    return true;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    *host = text;  // a name, or a bare IPv6 literal
    return true;
  }
  *host = text.substr(0, colon);
  int p = ParsePort(text.substr(colon + 1));
  if (p < 0) return false;
  *port = p;
  return true;
}

bool NoProxyEntryMatches(std::string_view entry, std::string_view host, int port) {
  if (entry == "*") return true;
  std::string_view name;
  std::optional<int> entry_port;
  if (!SplitHostPort(entry, &name, &entry_port)) return false;
  if (entry_port && *entry_port != port) return false;
  std::string want = strings::AsciiStrToLower(name);
  std::string have = strings::AsciiStrToLower(host);
  if (std::string ip = CanonicalIp(have); !ip.empty()) return ip == CanonicalIp(want);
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
    proxy.user = UriDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = UriDecode(userinfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  std::string_view host;
  std::optional<int> port;
  if (!SplitHostPort(rest, &host, &port) || host.empty() ||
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

ErrorOr<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host, int port,
                                       const EnvLookup& env) {
  std::optional<std::string> setting =
      scheme == "https" ? FirstSet(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                        : FirstSet(env, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  if (!setting) return std::optional<Proxy>();
  if (auto no_proxy = FirstSet(env, {"no_proxy", "NO_PROXY"}); no_proxy && NoProxyMatches(*no_proxy, host, port))
    return std::optional<Proxy>();
  auto proxy = ParseProxyUrl(*setting);
  if (!proxy.ok()) return proxy.error();
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace sorvik::awshttp
