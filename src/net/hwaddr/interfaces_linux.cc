// Linux: link-layer entries of getifaddrs are AF_PACKET addresses.
#include <linux/if_packet.h>

#include <algorithm>

#include "net/hwaddr/interfaces_internal.h"

namespace sorvik::hwaddr::internal {

std::optional<std::span<const uint8_t>> LinkLayerAddress(const sockaddr* addr) {
  if (addr == nullptr || addr->sa_family != AF_PACKET) return std::nullopt;
  const auto* ll = reinterpret_cast<const sockaddr_ll*>(addr);
  // sll_addr is declared with 8 bytes, while sll_halen can be larger, as for 20-octet InfiniBand
  // addresses; the smaller value keeps the span inside the array.
  return std::span<const uint8_t>(ll->sll_addr, std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
}

}  // namespace sorvik::hwaddr::internal
