// Interface listing on macOS and the BSDs: link-layer addresses come as
// AF_LINK entries of getifaddrs, the address after the name in sdl_data.
#include <ifaddrs.h>
#include <net/if_dl.h>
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
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_LINK) continue;
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(ifa->ifa_addr);
    const auto* addr = reinterpret_cast<const uint8_t*>(LLADDR(dl));
    Interface i;
    i.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    const size_t len = dl->sdl_alen;
    const bool all_zero = std::all_of(addr, addr + len, [](uint8_t b) { return b == 0; });
    if (!all_zero) i.hardware_addr.assign(addr, addr + len);
    out.push_back(std::move(i));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace sorvik::hwaddr
