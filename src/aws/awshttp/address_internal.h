// IP literals as the transport reads them in host names and no_proxy
// entries.
#ifndef SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_

#include <string_view>

#include "net/ipaddr/ipaddr.h"

namespace sorvik::awshttp {

// True when `host` (no brackets, no port) is an IPv4 or IPv6 address; then
// `*addr` holds it. An IPv6 zone ("fe80::1%eth0") makes it a name: a zone
// means nothing to another host, and the system resolver takes none.
inline bool ParseIpLiteral(std::string_view host, ipaddr::Addr* addr) {
  return ipaddr::TryParseAddr(host, addr) && addr->Zone().empty();
}

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_ADDRESS_INTERNAL_H_
