// Interface listing on Linux: link-layer addresses come as AF_PACKET
// entries of getifaddrs.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/hwaddr/hwaddr.h"

namespace sorvik::hwaddr {

ErrorOr<std::vector<Interface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Error::New(std::string("route ip+net: ") + std::strerror(errno));
  }
  std::vector<Interface> out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // Link-layer entries come once per interface; other families repeat it.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
    Interface i;
    i.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
    const bool all_zero = std::all_of(ll->sll_addr, ll->sll_addr + len, [](uint8_t b) { return b == 0; });
    if (!all_zero) i.hardware_addr.assign(ll->sll_addr, ll->sll_addr + len);
    out.push_back(std::move(i));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace sorvik::hwaddr
