// Feeds arbitrary text to each network primitive: IP addresses, hardware
// addresses, Punycode labels and domains, URLs and host:port pairs. Beyond
// crashes, these are findings:
//   * an IP address that the C library reads differently, or whose text is
//     not the RFC 5952 form or does not read back as the same address;
//   * a hardware address that does not read back from its colon, dash or
//     dot notation;
//   * Punycode that does not decode to the text it encodes;
//   * a URL with a control byte (outside its fragment) that parses, a port that is not digits, or
//     a host:port pair that does not split the same after joining again.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "net/hwaddr/hwaddr.h"
#include "net/ipaddr/ipaddr.h"
#include "net/punycode/punycode.h"
#include "net/urls/urls.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// RFC 5952: lower-case hex without leading zeros, the first longest run of
// two or more zero groups as "::"; IPv4-mapped addresses keep a dotted tail.
std::string Rfc5952(const sorvik::ipaddr::Addr& addr) {
  const auto b = addr.As16();
  if (addr.Is4()) return fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  std::string out;
  if (addr.Is4In6()) {
    out = fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  } else {
    int groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && groups[j] == 0) ++j;
      if (j - i > best_len) best = i, best_len = j - i;
      i = j == i ? i + 1 : j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        out += "::";
        i += best_len - 1;
        continue;
      }
      if (!out.empty() && out.back() != ':') out += ':';
      out += fmt::format("{:x}", groups[i]);
    }
  }
  if (!addr.Zone().empty()) out += "%" + addr.Zone();
  return out;
}

void CheckIP(std::string_view text) {
  auto addr = sorvik::ipaddr::ParseAddr(text);
  sorvik::ipaddr::Addr quick;
  Check(sorvik::ipaddr::TryParseAddr(text, &quick) == addr.ok(), "TryParseAddr disagrees with ParseAddr");
  std::string canonical;
  Check(sorvik::ipaddr::AppendCanonical(text, canonical) == addr.ok(), "AppendCanonical disagrees");

  // The C library reads the same addresses, zones aside.
  if (text.find('\0') == std::string_view::npos && text.find('%') == std::string_view::npos) {
    const std::string c_text(text);
    const bool v6 = text.find(':') != std::string_view::npos;
    std::array<uint8_t, 16> bytes{};
    const bool c_ok = inet_pton(v6 ? AF_INET6 : AF_INET, c_text.c_str(), bytes.data()) == 1;
    Check(c_ok == addr.ok(), "the C library disagrees on whether this is an address");
    if (c_ok) {
      Check(addr->Is6() == v6, "the C library disagrees on the family");
      const auto ours = addr->As16();
      const bool same = v6 ? ours == bytes : std::equal(bytes.begin(), bytes.begin() + 4, ours.begin() + 12);
      Check(same, "the C library reads other bytes");
    }
  }
  if (!addr.ok()) return;
  Check(quick == *addr, "TryParseAddr reads another address");
  const std::string s = addr->String();
  Check(canonical == s, "AppendCanonical writes another text");
  Check(s == Rfc5952(*addr), "the text is not the RFC 5952 form");
  auto back = sorvik::ipaddr::ParseAddr(s);
  Check(back.ok() && *back == *addr, "the text does not read back as the same address");
  if (addr->Is4In6()) Check(addr->Unmap().Is4() && addr->Unmap().As4() == addr->As4(), "Unmap loses the IPv4 address");
}

void CheckMAC(std::string_view text) {
  auto mac = sorvik::hwaddr::ParseMAC(text);
  sorvik::hwaddr::HardwareAddr quick;
  Check(sorvik::hwaddr::TryParseMAC(text, &quick) == mac.ok(), "TryParseMAC disagrees with ParseMAC");
  if (!mac.ok()) {
    Check(mac.error().message() == fmt::format("address {}: invalid MAC address", text), "unexpected MAC error");
    return;
  }
  Check(quick == *mac, "TryParseMAC reads another address");
  const size_t n = mac->size();
  Check(n == 6 || n == 8 || n == 20, "a hardware address of an odd length");
  std::string dashed, dotted;
  for (size_t i = 0; i < n; ++i) {
    dashed += fmt::format("{}{:02X}", i == 0 ? "" : "-", mac->bytes()[i]);
    if (i % 2 == 0)
      dotted += fmt::format("{}{:02x}", i == 0 ? "" : ".", mac->bytes()[i]);
    else
      dotted += fmt::format("{:02x}", mac->bytes()[i]);
  }
  for (const std::string& form : {mac->String(), dashed, dotted}) {
    auto back = sorvik::hwaddr::ParseMAC(form);
    Check(back.ok() && *back == *mac, "a notation of the address does not read back");
  }
}

void CheckPunycode(std::string_view text) {
  auto decoded = sorvik::punycode::Decode(text);
  std::string appended = "prefix";
  Check(sorvik::punycode::AppendDecoded(text, appended) == decoded.ok(), "AppendDecoded disagrees with Decode");
  if (decoded.ok()) {
    Check(appended == "prefix" + *decoded, "AppendDecoded appends another text");
    // A label of only basic code points ("abc-") comes back byte for byte,
    // invalid UTF-8 included, as in Go; Encode reads such bytes as U+FFFD.
    if (sorvik::unicode::IsValidUTF8(*decoded)) {
      auto encoded = sorvik::punycode::Encode(*decoded);
      Check(encoded.ok(), "decoded text does not encode");
      auto again = sorvik::punycode::Decode(*encoded);
      Check(again.ok() && *again == *decoded, "re-encoded text does not decode to itself");
    }
  } else {
    Check(appended == "prefix", "a failed AppendDecoded changed its output");
  }

  if (sorvik::unicode::IsValidUTF8(text)) {
    size_t runes = 0;
    for (std::string_view rest = text; !rest.empty(); ++runes) {
      rest.remove_prefix(static_cast<size_t>(sorvik::unicode::DecodeRune(rest).width));
    }
    auto encoded = sorvik::punycode::Encode(text);
    if (encoded.ok()) {
      for (char c : *encoded) Check(static_cast<unsigned char>(c) < 0x80, "an encoded label is not ASCII");
      // Decoding stops at 1024 code points, as Go's does.
      if (runes <= 1024) {
        auto back = sorvik::punycode::Decode(*encoded);
        Check(back.ok() && *back == text, "encoded text does not decode to itself");
      }
    }
  }

  auto unicode = sorvik::punycode::ToUnicode(text);
  if (text.find("xn--") == std::string_view::npos) {
    Check(unicode.ok() && *unicode == text, "a domain without xn-- labels changed");
  }
}

void CheckURL(std::string_view text) {
  auto url = sorvik::urls::Parse(text);
  // As in Go's net/url, the fragment is exempt.
  bool has_control = false;
  for (char c : text.substr(0, text.find('#'))) has_control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (has_control) Check(!url.ok(), "a URL with a control byte before its fragment parsed");
  if (url.ok()) {
    for (char c : url->Port()) Check(c >= '0' && c <= '9', "a port that is not digits");
    Check(url->host.find(url->Hostname()) != std::string::npos, "the host name is not part of the host");
    Check(sorvik::urls::PercentDecode(url->EscapedPath()) == url->path, "the escaped path does not decode to the path");
  } else {
    Check(url.error().message().starts_with("parse "), "unexpected URL error");
  }

  const std::string encoded = sorvik::urls::PercentEncode(text, "/");
  Check(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%") ==
            std::string::npos,
        "a percent-encoded text holds a reserved byte");
  Check(sorvik::urls::PercentDecode(encoded) == text, "a percent-encoded text does not decode to itself");

  auto split = sorvik::urls::SplitHostPort(text);
  if (split.ok()) {
    const std::string joined = sorvik::urls::JoinHostPort(split->host, split->port);
    auto again = sorvik::urls::SplitHostPort(joined);
    Check(again.ok() && again->host == split->host && again->port == split->port,
          "a joined host and port do not split the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckIP(text);
  CheckMAC(text);
  CheckPunycode(text);
  CheckURL(text);
  return 0;
}
