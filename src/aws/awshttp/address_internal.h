// IP literals as the transport reads them in host names and no_proxy
// entries.
#ifndef SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_

#include <string_view>

#include "core/strings/strings.h"

#include "net/ipaddr/ipaddr.h"

namespace sorvik::awshttp {

// True when `host` (no brackets, no port) is an IPv4 or IPv6 address; then
// `*addr` holds it. An IPv6 zone ("fe80::1%eth0") makes it a name: a zone
// means nothing to another host, and the system resolver takes none.
inline bool ParseIpLiteral(std::string_view host, ipaddr::Addr* addr) {
  return ipaddr::TryParseAddr(host, addr) && addr->Zone().empty();
}

// True for "localhost" and the names under it ("bucket.localhost"), which
// RFC 6761 reserves for this machine; case and a final dot do not matter.
inline bool IsLocalhostName(std::string_view host) {
  std::string name = strings::AsciiStrToLower(host);
  if (name.ends_with(".")) name.pop_back();
  return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_
