// The one step of listing interfaces that differs per system: reading the
// hardware address out of a link-layer socket address. One file per system
// implements it (interfaces_linux.cc, interfaces_bsd.cc).
#ifndef SORVIK_NET_HWADDR_INTERFACES_INTERNAL_H_
#define SORVIK_NET_HWADDR_INTERFACES_INTERNAL_H_

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>

namespace sorvik::hwaddr::internal {

// The address bytes when `addr` is the system's link-layer entry of an
// interface (AF_PACKET on Linux, AF_LINK on macOS and the BSDs); nullopt
// for any other family or a null pointer. The bytes live as long as `addr`.
std::optional<std::span<const uint8_t>> LinkLayerAddress(const sockaddr* addr);

}  // namespace sorvik::hwaddr::internal

#endif  // SORVIK_NET_HWADDR_INTERFACES_INTERNAL_H_
