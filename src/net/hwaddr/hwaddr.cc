/*
 * Converts hardware addresses between text and bytes. TryParseMAC picks the notation from the
 * position of the first separator, derives the octet count from the text length, and only then
 * reads the digits pair by pair. ParseMAC wraps it and adds the error text.
 */
#include "net/hwaddr/hwaddr.h"

#include <algorithm>

#include "core/strings/strings.h"

namespace sorvik::hwaddr {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two hex digits at s[0..1] as one byte; when `sep` is given, s[2] must be it.
bool HexPair(std::string_view s, size_t at, char sep, uint8_t* out) {
  // The last pair has no separator after it, so the check applies only while a byte follows.
  if (sep != 0 && at + 2 < s.size() && s[at + 2] != sep) return false;
  const int hi = strings::HexDigitValue(s[at]);
  const int lo = strings::HexDigitValue(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

bool ValidLength(size_t n) { return n == 6 || n == 8 || n == 20; }

}  // namespace

HardwareAddr::HardwareAddr(std::span<const uint8_t> bytes) {
  size_ = std::min(bytes.size(), kMaxSize);
  std::copy_n(bytes.begin(), size_, bytes_.begin());
}

std::string HardwareAddr::String() const {
  std::string out;
  for (size_t i = 0; i < size_; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xf]);
  }
  return out;
}

bool TryParseMAC(std::string_view s, HardwareAddr* out) {
  // The shortest accepted form is "0000.5e00.5301" with 14 characters; the check also keeps the
  // reads of s[2] and s[4] in range.
  if (s.size() < 14) return false;
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0) return false;
    // Each octet takes three characters except the last, which lacks a separator: 17 characters
    // give (17 + 1) / 3 = 6.
    const size_t n = (s.size() + 1) / 3;
    if (!ValidLength(n)) return false;
    for (size_t i = 0, x = 0; i < n; ++i, x += 3) {
      if (!HexPair(s, x, s[2], &out->bytes_[i])) return false;
    }
    // The size is set only after every pair has parsed; after a failure the bytes may be partly
    // overwritten, so callers must ignore the result.
    out->size_ = n;
    return true;
  }
  if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0) return false;
    // Each group of four digits and its dot hold two octets: 14 characters give 2 * 15 / 5 = 6.
    const size_t n = 2 * (s.size() + 1) / 5;
    if (!ValidLength(n)) return false;
    for (size_t i = 0, x = 0; i < n; i += 2, x += 5) {
      if (!HexPair(s, x, 0, &out->bytes_[i])) return false;
      if (!HexPair(s, x + 2, '.', &out->bytes_[i + 1])) return false;
    }
    out->size_ = n;
    return true;
  }
  return false;
}

ErrorOr<HardwareAddr> ParseMAC(std::string_view s) {
  HardwareAddr a;
  if (!TryParseMAC(s, &a)) {
    return Error::New("address " + std::string(s) + ": invalid MAC address");
  }
  return a;
}

std::string HexString(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace sorvik::hwaddr
