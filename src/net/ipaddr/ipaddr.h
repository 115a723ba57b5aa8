// IP addresses: parsing of the RFC 4291 / dotted-decimal text forms and the
// canonical RFC 5952 rendering, with the behaviour of Go's net/netip.
//
//   * IPv4 is strict dotted decimal: four fields 0-255, no leading zeros.
//   * IPv6 takes every RFC 4291 form, an embedded dotted IPv4 tail, and an
//     optional non-empty zone after '%' (any bytes). IPv4 has no zone.
//   * An IPv4-mapped address (::ffff:a.b.c.d) stays an IPv6 address and is
//     rendered with its dotted tail; other IPv6 addresses render in lower-case
//     hex with the first longest run of two or more zero groups as "::".
#ifndef SORVIK_NET_IPADDR_IPADDR_H_
#define SORVIK_NET_IPADDR_IPADDR_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::ipaddr {

class Addr {
 public:
  // The zero Addr is not a valid address.
  Addr() = default;

  static Addr From4(const std::array<uint8_t, 4>& b);
  static Addr From16(const std::array<uint8_t, 16>& b);

  bool IsValid() const { return bits_ != 0; }
  bool Is4() const { return bits_ == 32; }
  bool Is6() const { return bits_ == 128; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // Bit length: 32, 128, or 0 for the zero Addr.
  int BitLen() const { return bits_; }

  // The IPv6 zone, empty when there is none.
  const std::string& Zone() const { return zone_; }
  // A copy with the given zone; IPv4 and zero addresses take no zone.
  Addr WithZone(std::string_view zone) const;
  // An IPv4-mapped address as plain IPv4; any other address unchanged.
  Addr Unmap() const;

  // The IPv4 address occupies the last four bytes (as ::ffff:a.b.c.d).
  std::array<uint8_t, 16> As16() const { return bytes_; }
  // The four bytes of an IPv4 or IPv4-mapped address.
  std::array<uint8_t, 4> As4() const;

  // Canonical text; "invalid IP" for the zero Addr.
  std::string String() const;
  // Appends the canonical text (nothing for the zero Addr).
  void AppendTo(std::string& out) const;

  friend bool operator==(const Addr& a, const Addr& b) {
    return a.bits_ == b.bits_ && a.bytes_ == b.bytes_ && a.zone_ == b.zone_;
  }

 private:
  friend bool TryParseAddr(std::string_view s, Addr* out);

  std::array<uint8_t, 16> bytes_{};
  int bits_ = 0;
  std::string zone_;
};

// Parses `s`; the error reads like Go's, e.g.
// `ParseAddr("1.2.3.04"): IPv4 field has octet with leading zero`.
ErrorOr<Addr> ParseAddr(std::string_view s);

// Parses `s` into `*out` without building an error; false when `s` is not
// an address (then `*out` is unspecified). Reusing one Addr keeps the zone's
// storage, so a warm loop does not allocate.
bool TryParseAddr(std::string_view s, Addr* out);

// Appends the canonical form of `s` when it is an address and returns true;
// otherwise leaves `out` alone and returns false. Never allocates beyond the
// growth of `out`.
bool AppendCanonical(std::string_view s, std::string& out);

}  // namespace sorvik::ipaddr

#endif  // SORVIK_NET_IPADDR_IPADDR_H_
