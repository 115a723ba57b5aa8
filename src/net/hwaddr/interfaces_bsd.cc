// macOS and the BSDs: link-layer entries of getifaddrs are AF_LINK
// addresses, the hardware address following the name in sdl_data.
#include <net/if_dl.h>

#include "net/hwaddr/interfaces_internal.h"

namespace sorvik::hwaddr::internal {

std::optional<std::span<const uint8_t>> LinkLayerAddress(const sockaddr* addr) {
  if (addr == nullptr || addr->sa_family != AF_LINK) return std::nullopt;
  const auto* dl = reinterpret_cast<const sockaddr_dl*>(addr);
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(LLADDR(dl)), dl->sdl_alen);
}

}  // namespace sorvik::hwaddr::internal
