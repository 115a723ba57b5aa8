/*
 * Lists the network interfaces by walking the getifaddrs list and keeping its link-layer entries,
 * which LinkLayerAddress recognises for each system.
 */
#include <ifaddrs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/hwaddr/hwaddr.h"
#include "net/hwaddr/interfaces_internal.h"

namespace sorvik::hwaddr {

ErrorOr<std::vector<Interface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Error::New(std::string("route ip+net: ") + std::strerror(errno));
  }
  std::vector<Interface> out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // Link-layer entries come once per interface; other families repeat it.
    std::optional<std::span<const uint8_t>> addr = internal::LinkLayerAddress(ifa->ifa_addr);
    if (!addr) continue;
    Interface i;
    i.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    const bool all_zero = std::all_of(addr->begin(), addr->end(), [](uint8_t b) { return b == 0; });
    // An interface with an all-zero address stays in the result, only with an empty address.
    if (!all_zero) i.hardware_addr.assign(addr->begin(), addr->end());
    out.push_back(std::move(i));
  }
  // The address spans point into this list, so it is freed only after their bytes have been
  // copied.
  freeifaddrs(list);
  return out;
}

}  // namespace sorvik::hwaddr
