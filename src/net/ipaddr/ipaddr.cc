/*
 * Parses IPv4 and IPv6 text and writes addresses in canonical form. ParseText chooses the family
 * and fills a Parsed value or a Failure; TryParseAddr, ParseAddr and AppendCanonical all start
 * from it and differ in what they make of the outcome. Both families share one 16-byte layout,
 * with IPv4 in the last four bytes behind ff ff, and the bit count tells them apart. AppendText
 * does the formatting for Addr and for AppendCanonical, which needs no Addr.
 */
#include "net/ipaddr/ipaddr.h"

#include <cstring>

#include "core/strings/strings.h"
#include "core/text/text.h"

namespace sorvik::ipaddr {
namespace {

// Why a text is not an address; `at` points into the input when set.
struct Failure {
  const char* msg = nullptr;
  std::string_view at;
  bool has_at = false;

  // Returns false so that a parser can record the reason and fail in one return statement.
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

// Reads exactly four decimal fields. Each dot stores the field before it and the end of the text
// stores the fourth, so "1.2.3" stops with pos at 2 and is too short.
bool ParseIPv4Fields(std::string_view s, uint8_t* fields, Failure* f) {
  int val = 0, pos = 0, dig_len = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // A lone "0" is fine; a second digit after it, as in "01", is not.
      if (dig_len == 1 && val == 0) return f->Set("IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      ++dig_len;
      // Checked after every digit, so val never grows beyond 2559 and cannot overflow.
      if (val > 255) return f->Set("IPv4 field has value >255");
    } else if (c == '.') {
      // Covers a leading dot, a trailing dot and two in a row, so every stored field has at least
      // one digit.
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

// Fills ip from the left, two bytes per group, and notes where "::" stood; the gap is opened at
// the end, when the number of missing bytes is known.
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
      const int v = strings::HexDigitValue(s[off]);
      if (v < 0) break;
      acc = (acc << 4) + static_cast<uint32_t>(v);
      // Tested after the digit is added, so the fifth digit fails; acc holds at most 20 bits by
      // then.
      if (off > 3) return f->Set("each group must have 4 or less digits", s);
    }
    if (off == 0) return f->Set("each colon-separated field must have at least one digit", s);

    if (off < s.size() && s[off] == '.') {
      // Without "::" the dotted part must follow six groups, which is byte 12. With "::" it may
      // come earlier, since the gap is filled later, but it still needs four free bytes.
      if (ellipsis < 0 && i != 12) {
        return f->Set("embedded IPv4 address must replace the final 2 fields of the address", s);
      }
      if (i + 4 > 16) {
        return f->Set("too many hex fields to fit an embedded IPv4 at the end of the address", s);
      }
      // The group's digits were read as hex up to the dot; s still begins at them, so they are
      // read again as decimal.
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
      // For "1::2" this is 2, the byte after the first group.
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Reached with text left when all 16 bytes are full, as with a ninth group.
  if (!s.empty()) return f->Set("trailing garbage after address", s);

  if (i < 16) {
    if (ellipsis < 0) return f->Set("address string too short");
    const int n = 16 - i;
    // Moves the groups after "::" to the end, from the last byte down so that overlapping bytes
    // are not overwritten before they are read. For "1::2", i is 4 and n is 12: bytes 2 and 3 go
    // to 14 and 15, then bytes 2 to 13 are zeroed.
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    std::memset(&ip[ellipsis], 0, static_cast<size_t>(n));
  } else if (ellipsis >= 0) {
    // Eight written groups leave nothing for "::" to stand for, as in "1:2:3:4::5:6:7:8".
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
      case ':': return ParseIPv6(s, p, f);
      case '%': return f->Set("missing IPv6 address");
      default: break;
    }
  }
  return f->Set("unable to parse IP");
}

bool IsMapped(const std::array<uint8_t, 16>& b) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b.data(), kPrefix, 12) == 0;
}

// Formatting writes into a stack buffer and appends once: the longest text
// without the zone is 45 bytes ("ffff:...:255.255.255.255").
char* PutDecimal(char* p, uint8_t v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  // The tens digit is written whenever v is at least 10, so 105 keeps its inner zero.
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* PutV4(char* p, const uint8_t* b) {
  p = PutDecimal(p, b[0]);
  *p++ = '.';
  p = PutDecimal(p, b[1]);
  *p++ = '.';
  p = PutDecimal(p, b[2]);
  *p++ = '.';
  return PutDecimal(p, b[3]);
}

char* PutHex16(char* p, uint16_t x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (x >= 0x1000) *p++ = kDigits[x >> 12];
  if (x >= 0x100) *p++ = kDigits[(x >> 8) & 0xf];
  if (x >= 0x10) *p++ = kDigits[(x >> 4) & 0xf];
  *p++ = kDigits[x & 0xf];
  return p;
}

void AppendText(std::string& out, const std::array<uint8_t, 16>& b, int bits, std::string_view zone) {
  // Eight groups of four digits with seven colons take 39 bytes, and the mapped form at most 7 +
  // 15 = 22. The zone has no such bound, so it is appended to the string directly.
  char buf[48];
  char* p = buf;
  if (bits == 32) {
    p = PutV4(p, &b[12]);
    out.append(buf, static_cast<size_t>(p - buf));
    return;
  }
  if (IsMapped(b)) {
    std::memcpy(p, "::ffff:", 7);
    p = PutV4(p + 7, &b[12]);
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
      // zero_len starts at 1, so a single zero group never qualifies, and the strict comparison
      // keeps the first of equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
      if (j - i > zero_len) {
        zero_start = i;
        zero_len = j - i;
      }
      i = j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == zero_start) {
        *p++ = ':';
        *p++ = ':';
        // The loop's own increment supplies the last step past the run.
        i += zero_len - 1;
        continue;
      }
      // The group right after "::" already has its colon. Without a run the sum is -1 + 1 = 0,
      // which i > 0 excludes, so no colon is lost.
      if (i > 0 && i != zero_start + zero_len) *p++ = ':';
      p = PutHex16(p, g[i]);
    }
  }
  out.append(buf, static_cast<size_t>(p - buf));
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

// An address that is not 128 bits wide comes back unchanged; an empty zone removes the present
// one.
Addr Addr::WithZone(std::string_view zone) const {
  Addr a = *this;
  if (bits_ == 128) a.zone_.assign(zone);
  return a;
}

// Only the bit count has to change, because the mapped form has the layout of an IPv4 address. The
// zone is dropped.
Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  Addr a;
  a.bytes_ = bytes_;
  a.bits_ = 32;
  return a;
}

// Takes the last four bytes whatever the family, so the result is an IPv4 address only for IPv4
// and mapped values.
std::array<uint8_t, 4> Addr::As4() const { return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]}; }

std::string Addr::String() const {
  if (!IsValid()) return "invalid IP";
  std::string out;
  AppendTo(out);
  return out;
}

void Addr::AppendTo(std::string& out) const {
  // Appends nothing for an invalid address, whereas String gives a fixed text.
  if (!IsValid()) return;
  AppendText(out, bytes_, bits_, zone_);
}

bool TryParseAddr(std::string_view s, Addr* out) {
  Parsed p;
  Failure f;
  // A failed parse returns before out is touched.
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

// On failure out stays as it was. IPv6 text is formatted anew, so "2001:DB8::0:1" is appended as
// "2001:db8::1".
bool AppendCanonical(std::string_view s, std::string& out) {
  Parsed p;
  Failure f;
  if (!ParseText(s, &p, &f)) return false;
  if (p.bits == 32) {
    out.append(s);  // strict dotted decimal is already canonical
  } else {
    AppendText(out, p.bytes, p.bits, p.zone);
  }
  return true;
}

}  // namespace sorvik::ipaddr
