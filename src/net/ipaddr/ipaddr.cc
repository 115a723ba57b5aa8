#include "net/ipaddr/ipaddr.h"

#include <cstring>

#include "core/text/text.h"

namespace sorvik::ipaddr {
namespace {

// Why a text is not an address; `at` points into the input when set.
struct Failure {
  const char* msg = nullptr;
  std::string_view at;
  bool has_at = false;

  bool Set(const char* m) {
    msg = m;
    return false;
  }
  bool Set(const char* m, std::string_view where) {
    msg = m;
    at = where;
    has_at = true;
    return false;
  }
};

// The result of the core parser: the zone is a view into the input so that
// formatting straight from text needs no allocation.
struct Parsed {
  std::array<uint8_t, 16> bytes{};
  int bits = 0;
  std::string_view zone;
};

bool ParseIPv4Fields(std::string_view s, uint8_t* fields, Failure* f) {
  int val = 0, pos = 0, dig_len = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (dig_len == 1 && val == 0) return f->Set("IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      ++dig_len;
      if (val > 255) return f->Set("IPv4 field has value >255");
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return f->Set("IPv4 field must have at least one digit", s.substr(i));
      }
      if (pos == 3) return f->Set("IPv4 address too long");
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      dig_len = 0;
    } else {
      return f->Set("unexpected character", s.substr(i));
    }
  }
  if (pos < 3) return f->Set("IPv4 address too short");
  fields[3] = static_cast<uint8_t>(val);
  return true;
}

bool ParseIPv6(std::string_view in, Parsed* p, Failure* f) {
  std::string_view s = in;
  std::string_view zone;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = s.substr(pct + 1);
    s = s.substr(0, pct);
    if (zone.empty()) return f->Set("zone must be a non-empty string");
  }
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte position of "::"
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      p->bytes = ip;
      p->bits = 128;
      p->zone = zone;
      return true;
    }
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      const char c = s[off];
      if (c >= '0' && c <= '9') {
        acc = (acc << 4) + static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      if (off > 3) return f->Set("each group must have 4 or less digits", s);
    }
    if (off == 0) return f->Set("each colon-separated field must have at least one digit", s);

    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12) {
        return f->Set("embedded IPv4 address must replace the final 2 fields of the address", s);
      }
      if (i + 4 > 16) {
        return f->Set("too many hex fields to fit an embedded IPv4 at the end of the address", s);
      }
      if (!ParseIPv4Fields(s, &ip[i], f)) return false;
      s = {};
      i += 4;
      break;
    }

    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;

    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return f->Set("unexpected character, want colon", s);
    if (s.size() == 1) return f->Set("colon must be followed by more characters", s);
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return f->Set("multiple :: in address", s);
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return f->Set("trailing garbage after address", s);

  if (i < 16) {
    if (ellipsis < 0) return f->Set("address string too short");
    const int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    std::memset(&ip[ellipsis], 0, static_cast<size_t>(n));
  } else if (ellipsis >= 0) {
    return f->Set("the :: must expand to at least one field of zeros");
  }
  p->bytes = ip;
  p->bits = 128;
  p->zone = zone;
  return true;
}

bool ParseText(std::string_view s, Parsed* p, Failure* f) {
  // The first separator decides the family, as in Go's netip.
  for (char c : s) {
    switch (c) {
      case '.': {
        std::array<uint8_t, 16> ip{};
        ip[10] = ip[11] = 0xff;
        if (!ParseIPv4Fields(s, &ip[12], f)) return false;
        p->bytes = ip;
        p->bits = 32;
        p->zone = {};
        return true;
      }
      case ':':
        return ParseIPv6(s, p, f);
      case '%':
        return f->Set("missing IPv6 address");
      default:
        break;
    }
  }
  return f->Set("unable to parse IP");
}

bool IsMapped(const std::array<uint8_t, 16>& b) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b.data(), kPrefix, 12) == 0;
}

void AppendDecimal(std::string& out, uint8_t v) {
  if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
  if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendV4(std::string& out, const uint8_t* b) {
  AppendDecimal(out, b[0]);
  out.push_back('.');
  AppendDecimal(out, b[1]);
  out.push_back('.');
  AppendDecimal(out, b[2]);
  out.push_back('.');
  AppendDecimal(out, b[3]);
}

void AppendHex16(std::string& out, uint16_t x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (x >= 0x1000) out.push_back(kDigits[x >> 12]);
  if (x >= 0x100) out.push_back(kDigits[(x >> 8) & 0xf]);
  if (x >= 0x10) out.push_back(kDigits[(x >> 4) & 0xf]);
  out.push_back(kDigits[x & 0xf]);
}

void AppendText(std::string& out, const std::array<uint8_t, 16>& b, int bits,
                std::string_view zone) {
  if (bits == 32) {
    AppendV4(out, &b[12]);
    return;
  }
  if (IsMapped(b)) {
    out.append("::ffff:");
    AppendV4(out, &b[12]);
  } else {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // The first longest run of at least two zero groups becomes "::".
    int zero_start = -1, zero_len = 1;
    for (int i = 0; i < 8;) {
      if (g[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      if (j - i > zero_len) {
        zero_start = i;
        zero_len = j - i;
      }
      i = j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == zero_start) {
        out.append("::");
        i += zero_len - 1;
        continue;
      }
      if (i > 0 && i != zero_start + zero_len) out.push_back(':');
      AppendHex16(out, g[i]);
    }
  }
  if (!zone.empty()) {
    out.push_back('%');
    out.append(zone);
  }
}

}  // namespace

Addr Addr::From4(const std::array<uint8_t, 4>& b) {
  Addr a;
  a.bytes_[10] = a.bytes_[11] = 0xff;
  std::memcpy(&a.bytes_[12], b.data(), 4);
  a.bits_ = 32;
  return a;
}

Addr Addr::From16(const std::array<uint8_t, 16>& b) {
  Addr a;
  a.bytes_ = b;
  a.bits_ = 128;
  return a;
}

bool Addr::Is4In6() const { return bits_ == 128 && IsMapped(bytes_); }

Addr Addr::WithZone(std::string_view zone) const {
  Addr a = *this;
  if (bits_ == 128) a.zone_.assign(zone);
  return a;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  Addr a;
  a.bytes_ = bytes_;
  a.bits_ = 32;
  return a;
}

std::array<uint8_t, 4> Addr::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string Addr::String() const {
  if (!IsValid()) return "invalid IP";
  std::string out;
  AppendTo(out);
  return out;
}

void Addr::AppendTo(std::string& out) const {
  if (!IsValid()) return;
  AppendText(out, bytes_, bits_, zone_);
}

bool TryParseAddr(std::string_view s, Addr* out) {
  Parsed p;
  Failure f;
  if (!ParseText(s, &p, &f)) return false;
  out->bytes_ = p.bytes;
  out->bits_ = p.bits;
  out->zone_.assign(p.zone);
  return true;
}

ErrorOr<Addr> ParseAddr(std::string_view s) {
  Parsed p;
  Failure f;
  if (!ParseText(s, &p, &f)) {
    std::string msg = "ParseAddr(" + text::Quote(s) + "): " + f.msg;
    if (f.has_at && !f.at.empty()) msg += " (at " + text::Quote(f.at) + ")";
    return Error::New(std::move(msg));
  }
  Addr a = p.bits == 32 ? Addr::From4({p.bytes[12], p.bytes[13], p.bytes[14], p.bytes[15]})
                        : Addr::From16(p.bytes).WithZone(p.zone);
  return a;
}

bool AppendCanonical(std::string_view s, std::string& out) {
  Parsed p;
  Failure f;
  if (!ParseText(s, &p, &f)) return false;
  AppendText(out, p.bytes, p.bits, p.zone);
  return true;
}

}  // namespace sorvik::ipaddr
