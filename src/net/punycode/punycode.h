// Punycode (RFC 3492): the ASCII encoding of Unicode labels used by
// internationalised domain names ("xn--" labels).
//
// Decoding is exactly as lenient and as strict as Go's x/net/idna: basic code
// points are copied as they stand, upper- and lower-case digits are equal, a
// label decodes to at most 1024 code points, and arithmetic overflow or a
// code point above U+10FFFF is an error. No mapping or validation of the
// decoded text is done.
#ifndef SORVIK_NET_PUNYCODE_PUNYCODE_H_
#define SORVIK_NET_PUNYCODE_PUNYCODE_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::punycode {

// Decodes one Punycode label (without its "xn--" prefix) into UTF-8. The
// error reads `idna: invalid label "<encoded>"`.
ErrorOr<std::string> Decode(std::string_view encoded);

// As Decode, appending to `out`; on failure returns false and leaves `out`
// unchanged.
bool AppendDecoded(std::string_view encoded, std::string& out);

// Encodes UTF-8 text (invalid bytes read as U+FFFD) as one Punycode label,
// without the "xn--" prefix.
ErrorOr<std::string> Encode(std::string_view text);

// Decodes every dot-separated label of `domain` that begins with "xn--"
// (lower case) and keeps the other labels as they are. Fails when any such
// label does not decode.
ErrorOr<std::string> ToUnicode(std::string_view domain);

// Rebuilds a dot-separated domain label by label: `append(label, out)`
// appends each label's converted form to `out`, or returns an error, which
// ends the walk.
template <class AppendLabel>
ErrorOr<std::string> MapLabels(std::string_view domain, AppendLabel append) {
  std::string out;
  out.reserve(domain.size());
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (Error err = append(label, out)) return err;
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace sorvik::punycode

#endif  // SORVIK_NET_PUNYCODE_PUNYCODE_H_
