/*
 * Converts domain names label by label. ToASCII hands MapLabels a lambda that appends one
 * converted label to the output or returns an error. The shared profile holds no state.
 */
#include "services/event/event.h"

#include "net/punycode/punycode.h"

namespace sorvik::event {
namespace {

bool IsASCII(std::string_view s) {
  // Unsigned, because a signed char would make bytes from 0x80 up negative and the test would miss
  // them.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

ErrorOr<std::string> IDNAProfile::ToASCII(std::string_view domain) const {
  return punycode::MapLabels(domain, [](std::string_view label, std::string& out) {
    if (label.starts_with("xn--")) {
      // A label that claims to be Punycode must be valid Punycode, or the
      // result would not convert back.
      ErrorOr<std::string> decoded = punycode::Decode(label.substr(4));
      if (!decoded.ok()) return decoded.error();
      // The decoded text serves only as a check; the label goes out as it came, so it is not
      // encoded twice.
      out.append(label);
    } else if (!IsASCII(label)) {
      ErrorOr<std::string> encoded = punycode::Encode(label);
      if (!encoded.ok()) return encoded.error();
      out.append("xn--").append(*encoded);
    } else {
      out.append(label);
    }
    return Error();
  });
}

ErrorOr<std::string> IDNAProfile::ToUnicode(std::string_view domain) const { return punycode::ToUnicode(domain); }

Error Init() {
  (void)DomainNames();
  return Error();
}

const IDNAProfile& DomainNames() {
  static const IDNAProfile* const profile = new IDNAProfile();
  return *profile;
}

}  // namespace sorvik::event
