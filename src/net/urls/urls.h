// URL parsing and host/port splitting with the semantics of Go's net/url
// (Parse, URL.Hostname, URL.Port) and net (SplitHostPort, JoinHostPort).
//
// Parse accepts what a general-purpose RFC 3986 parser accepts: absolute and
// relative references, opaque forms ("mailto:x@y"), userinfo, bracketed IPv6
// literals with RFC 6874 zones ("[fe80::1%25en0]"), and percent-escapes,
// which are decoded into Host, Path and Fragment. Control bytes before the
// fragment (Go lets the fragment hold them), malformed escapes, bad ports and
// characters a host may not hold are errors.
#ifndef SORVIK_NET_URLS_URLS_H_
#define SORVIK_NET_URLS_URLS_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::urls {

struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;
};

struct URL {
  std::string scheme;  // lower-cased
  std::string opaque;  // encoded opaque data, e.g. "x@y" of "mailto:x@y"
  std::optional<Userinfo> user;
  std::string host;          // "host" or "host:port", escapes decoded
  std::string path;          // decoded
  std::string raw_path;      // the encoded path when it differs from the default encoding
  bool omit_host = false;    // "scheme:/path": an empty authority was not written
  bool force_query = false;  // a '?' with an empty query
  std::string raw_query;     // encoded query, without '?'
  std::string fragment;      // decoded, without '#'
  std::string raw_fragment;  // the encoded fragment when it differs from the default

  // The host without any port and without the brackets of an IP literal.
  std::string_view Hostname() const;
  // The port digits, or empty.
  std::string_view Port() const;
  // The path as written: raw_path when set, else the path re-encoded.
  std::string EscapedPath() const;
};

// Parses `raw`. The error reads `parse "<raw>": <reason>`.
ErrorOr<URL> Parse(std::string_view raw);

// What URL::Hostname gives for a URL with this host: "host", "host:port",
// "[v6]" and "[v6]:port" lose the port (digits only) and the brackets.
std::string_view Hostname(std::string_view host);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9
// - . _ ~) and outside `keep`, with upper-case hex digits: "a b/c" becomes
// "a%20b%2Fc", or "a%20b/c" with keep "/". Signers need exactly this form.
std::string PercentEncode(std::string_view text, std::string_view keep = {});
// Decodes each valid %XX escape; anything else (a lone or malformed '%',
// and '+') stays as it is, so decoding never fails.
std::string PercentDecode(std::string_view text);

// The two halves of "host:port" or "[host]:port"; views into the input.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port", "[host]:port" or "[host%zone]:port". The error reads
// "address <input>: <reason>" with the reasons "missing port in address",
// "too many colons in address", "missing ']' in address",
// "unexpected '[' in address" and "unexpected ']' in address".
ErrorOr<HostPort> SplitHostPort(std::string_view hostport);

// "host:port", or "[host]:port" when the host contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace sorvik::urls

#endif  // SORVIK_NET_URLS_URLS_H_
