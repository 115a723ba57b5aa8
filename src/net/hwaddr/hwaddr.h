// Hardware (link-layer) addresses: MAC-48/EUI-48, EUI-64 and 20-octet
// IP-over-InfiniBand, parsed from the usual notations as Go's net.ParseMAC
// does:
//
//   00:00:5e:00:53:01              00-00-5e-00-53-01             0000.5e00.5301
//   02:00:5e:10:00:00:00:01        02-00-5e-10-00-00-00-01       0200.5e10.0000.0001
//   00:00:00:00:fe:80:...:01 (20)  00-00-00-00-fe-80-...-01      0000.0000.fe80.....0001
//
// Separators may not be mixed; hex digits may be of either case.
#ifndef SORVIK_NET_HWADDR_HWADDR_H_
#define SORVIK_NET_HWADDR_HWADDR_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::hwaddr {

class HardwareAddr {
 public:
  static constexpr size_t kMaxSize = 20;

  HardwareAddr() = default;
  // The first min(bytes.size(), kMaxSize) bytes.
  explicit HardwareAddr(std::span<const uint8_t> bytes);

  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Lower-case hex pairs joined by colons, "" when empty.
  std::string String() const;

  friend bool operator==(const HardwareAddr& a, const HardwareAddr& b) {
    return a.size_ == b.size_ && std::equal(a.bytes_.begin(), a.bytes_.begin() + a.size_, b.bytes_.begin());
  }

 private:
  friend bool TryParseMAC(std::string_view s, HardwareAddr* out);

  std::array<uint8_t, kMaxSize> bytes_{};
  size_t size_ = 0;
};

// Parses `s`; the error reads "address <s>: invalid MAC address".
ErrorOr<HardwareAddr> ParseMAC(std::string_view s);

// As ParseMAC without building an error.
bool TryParseMAC(std::string_view s, HardwareAddr* out);

// Lower-case hexadecimal of `bytes` without separators ("0242ac110002").
std::string HexString(std::span<const uint8_t> bytes);

// A network interface and its link-layer address.
struct Interface {
  std::string name;
  std::vector<uint8_t> hardware_addr;  // empty when it has none
};

// The machine's network interfaces in the order the system reports them,
// with their link-layer addresses. An all-zero address (the loopback's)
// counts as no address. The error reads "route ip+net: <reason>".
// Reading the address differs per system: interfaces_<system>.cc.
ErrorOr<std::vector<Interface>> ListInterfaces();

}  // namespace sorvik::hwaddr

#endif  // SORVIK_NET_HWADDR_HWADDR_H_
