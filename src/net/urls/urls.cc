/*
 * Parses URLs into their parts, and splits, joins and percent-codes the pieces. Parse cuts off the
 * fragment and hands the rest to ParseReference, which removes scheme, query and authority in that
 * order and treats what is left as the path. Unescape checks and decodes each part under the rules
 * of its Mode. Path and fragment are also kept in raw form when escaping the decoded text would
 * not reproduce the input. The internal helpers return false and fill an error string, which Parse
 * wraps with the quoted input.
 */
#include "net/urls/urls.h"

#include "core/strings/strings.h"
#include "core/text/text.h"
#include "net/ipaddr/ipaddr.h"

namespace sorvik::urls {
namespace {

// Selects the character rules for one part of a URL. The zone of an IPv6 literal has its own mode
// because it accepts escapes that a host does not.
enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether `c` must be percent-encoded in the given part of a URL.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Characters not listed here go on to the switch below, which also lets '-', '_', '.' and '~'
  // through for hosts. A '/' or '@' ends up as needing an escape.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, plus the characters of "[v6]:port" and the few that
    // hosts could not carry escaped, since hosts may only escape non-ASCII.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        // Of these reserved characters only '?' would end a path, so "/a;b,c" is left as it is and
        // "/a?b" becomes "/a%3Fb".
        case Mode::kPath: return c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

// Writes escapes with upper-case digits. The raw-form comparisons in ParseReference and Parse
// depend on this: a path given as "/%c3" re-escapes to "/%C3", differs, and is therefore kept raw.
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string EscapeErrorText(std::string_view s) { return "invalid URL escape " + text::Quote(s); }

// Decodes percent-escapes of `s`, checking them against the rules of the
// URL part; on failure sets `*err` and returns false.
bool Unescape(std::string_view s, Mode mode, std::string* out, std::string* err) {
  // The first pass only validates, so a failure leaves `*out` untouched. `s` must not point into
  // `*out`, which is cleared before the second pass reads `s`.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must be present: "%4" at the end of the text fails here, and the error quotes
      // whatever is left, up to three characters.
      if (i + 2 >= s.size() || strings::HexDigitValue(s[i + 1]) < 0 || strings::HexDigitValue(s[i + 2]) < 0) {
        *err = EscapeErrorText(s.substr(i, 3));
        return false;
      }
      // A first digit below 8 means an ASCII byte. In a host "%C3" therefore passes, while "%41"
      // is refused although it is only an escaped "A".
      const std::string_view esc = s.substr(i, 3);
      // A host may escape only non-ASCII bytes, and "%25" for the percent
      // sign that introduces an IPv6 zone.
      if (mode == Mode::kHost && strings::HexDigitValue(s[i + 1]) < 8 && esc != "%25") {
        *err = EscapeErrorText(esc);
        return false;
      }
      if (mode == Mode::kZone) {
        // Zones may use escapes, but only for bytes they could hold
        // unescaped (a blank is tolerated: some systems put it there).
        const auto v =
            static_cast<unsigned char>(strings::HexDigitValue(s[i + 1]) << 4 | strings::HexDigitValue(s[i + 2]));
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          *err = EscapeErrorText(esc);
          return false;
        }
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up are accepted unescaped in hosts; a blank or a '/' is not.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      *err = "invalid character " + text::Quote(s.substr(i, 1)) + " in host name";
      return false;
    }
    ++i;
  }
  out->clear();
  out->reserve(s.size());
  // The first pass has proved that two hex digits follow each '%', so the indexes need no further
  // check.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out->push_back(static_cast<char>(strings::HexDigitValue(s[i + 1]) << 4 | strings::HexDigitValue(s[i + 2])));
      i += 3;
    } else {
      out->push_back(s[i]);
      ++i;
    }
  }
  return true;
}

// Accepts nothing at all, a lone ":", or a colon followed by digits. The numeric range is not
// checked, so ":99999" passes.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Runs on the text before decoding, which is why '%' is allowed. An '@' can occur because
// ParseAuthority splits at the last one.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@': continue;
      default: return false;
    }
  }
  return true;
}

// Leaves the decoded host in `*out` with its brackets and port still attached; Hostname and Port
// take them apart later.
bool ParseHost(std::string_view host, std::string* out, std::string* err) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      *err = "missing ']' in host";
      return false;
    }
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      *err = "invalid port " + text::Quote(colon_port) + " after host";
      return false;
    }
    // RFC 6874: "%25" introduces the zone, which may use most escapes.
    std::string literal;  // between the brackets, unescaped
    const size_t zone = host.substr(0, close).find("%25");
    // The three pieces need different rules. "[fe80::1%25en0]:80" is decoded as "[fe80::1", "%en0"
    // and "]:80", so the literal is "fe80::1%en0" and the host "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      std::string h1, h2, h3;
      if (!Unescape(host.substr(0, zone), Mode::kHost, &h1, err) ||
          !Unescape(host.substr(zone, close - zone), Mode::kZone, &h2, err) ||
          !Unescape(host.substr(close), Mode::kHost, &h3, err)) {
        return false;
      }
      literal = h1.substr(1) + h2;
      *out = h1 + h2 + h3;
    } else {
      if (!Unescape(host, Mode::kHost, out, err)) return false;
      // Drops the opening bracket and everything from the closing one: in "[::1]:80" the ']' is at
      // index 4, so three characters are taken.
      literal = out->substr(1, out->rfind(']') - 1);
    }
    // Only an IPv6 address may stand between brackets.
    ipaddr::Addr addr;
    if (!ipaddr::TryParseAddr(literal, &addr) || addr.Is4()) {
      *err = "invalid IP-literal " + text::Quote(literal);
      return false;
    }
    return true;
  }
  // Only the text after the last colon has to look like a port. Earlier colons count as ordinary
  // host characters.
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      *err = "invalid port " + text::Quote(colon_port) + " after host";
      return false;
    }
  }
  return Unescape(host, Mode::kHost, out, err);
}

bool ParseAuthority(std::string_view authority, URL* url, std::string* err) {
  // Splitting at the last '@' keeps any earlier one in the userinfo: "a@b@host" has the host
  // "host".
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!ParseHost(host, &url->host, err)) return false;
  if (at == std::string_view::npos) return true;
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) {
    *err = "net/url: invalid userinfo";
    return false;
  }
  Userinfo user;
  // The first colon separates name and password, so in "u:a:b" the password is "a:b". Without a
  // colon the name is the whole text.
  const size_t colon = userinfo.find(':');
  if (!Unescape(userinfo.substr(0, colon), Mode::kUserPassword, &user.username, err)) return false;
  if (colon != std::string_view::npos) {
    if (!Unescape(userinfo.substr(colon + 1), Mode::kUserPassword, &user.password, err)) {
      return false;
    }
    // Tells "user:", which has an empty password, from "user", which has none.
    user.password_set = true;
  }
  url->user = std::move(user);
  return true;
}

// Splits off a leading "scheme:"; a text whose first character cannot start
// a scheme, or that holds a character a scheme cannot, has none.
bool GetScheme(std::string_view raw, std::string_view* scheme, std::string_view* rest, std::string* err) {
  // Stops at the first character that settles the matter: "a/b:c" has no scheme because '/' comes
  // before the colon, and "1a:b" has none because it begins with a digit. Only a colon in first
  // place is an error.
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        *err = "missing protocol scheme";
        return false;
      }
      *scheme = raw.substr(0, i);
      *rest = raw.substr(i + 1);
      return true;
    }
    break;
  }
  *scheme = {};
  *rest = raw;
  return true;
}

bool ParseReference(std::string_view raw, URL* url, std::string* err) {
  // Control characters are refused before anything is split, so the rule covers every part up to
  // the fragment. Escaped ones such as "%0A" are not affected.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      *err = "net/url: invalid control character in URL";
      return false;
    }
  }
  // A lone asterisk is a complete request target and bypasses the path rules.
  if (raw == "*") {
    url->path = "*";
    return true;
  }
  std::string_view scheme, rest;
  if (!GetScheme(raw, &scheme, &rest, err)) return false;
  url->scheme.assign(scheme);
  for (char& c : url->scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }

  // A single '?' at the very end leaves no query text, so a flag records it. "/a?b?" takes the
  // other branch and has the query "b?".
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url->force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url->raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    // The query is already gone at this point: "mailto:a@b?x=1" leaves "a@b" as the opaque part
    // and "x=1" as the raw query.
    if (!url->scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      url->opaque.assign(rest);
      return true;
    }
    // In a relative reference the first segment may not hold a colon, which
    // also keeps malformed schemes such as "cache_object:foo" out.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      *err = "first path segment in URL cannot contain colon";
      return false;
    }
  }

  const bool has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  if (has_authority && (!url->scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!ParseAuthority(authority, url, err)) return false;
  } else if (!url->scheme.empty() && !rest.empty() && rest[0] == '/') {
    // Remembers that a URL such as "file:/x" was written without "//".
    url->omit_host = true;
  }

  if (!Unescape(rest, Mode::kPath, &url->path, err)) return false;
  // "/a%2Fb" decodes to "/a/b", which escapes to itself and not to the input, so the raw form is
  // kept. "/a%20b" is reproduced exactly and needs none.
  if (Escape(url->path, Mode::kPath) != rest) url->raw_path.assign(rest);
  return true;
}

// host:port split that tolerates a missing port, as URL.Hostname needs.
void SplitURLHost(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  // For "[::1]" the last colon is followed by "1]", which is no port, so the text stays whole and
  // only loses its brackets below.
  if (const size_t colon = host_port.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}

}  // namespace

std::string_view URL::Hostname() const { return urls::Hostname(host); }

// The result is a view into the argument. Through URL::Hostname it points into the URL's own host
// and lasts only as long as that string is unchanged.
std::string_view Hostname(std::string_view host) {
  std::string_view h, p;
  SplitURLHost(host, &h, &p);
  return h;
}

std::string_view URL::Port() const {
  std::string_view h, p;
  SplitURLHost(host, &h, &p);
  return p;
}

// The raw form wins whenever it is set, so code that changes `path` on a parsed URL must also
// clear or update `raw_path`.
std::string URL::EscapedPath() const { return raw_path.empty() ? Escape(path, Mode::kPath) : raw_path; }

// `keep` lists single characters to leave alone in addition to the unreserved ones: with "/" the
// text "a/b c" becomes "a/b%20c". A '%' in the input is escaped again unless it is listed.
std::string PercentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Cannot fail: a '%' without two hex digits after it is copied as it stands. The text is decoded
// once, so "%2541" gives "%41" and not "A".
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int hi = i + 2 < text.size() && text[i] == '%' ? strings::HexDigitValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? strings::HexDigitValue(text[i + 2]) : -1;
    if (lo >= 0) {
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

ErrorOr<URL> Parse(std::string_view raw) {
  // The fragment is cut off first, so a '?' or '/' after the '#' belongs to it and never reaches
  // ParseReference.
  const size_t hash = raw.find('#');
  const std::string_view ref = raw.substr(0, hash);
  URL url;
  std::string err;
  if (!ParseReference(ref, &url, &err)) {
    // Quotes the text without its fragment, whereas the fragment error below quotes the whole
    // input.
    return Error::New("parse " + text::Quote(ref) + ": " + err);
  }
  if (hash != std::string_view::npos) {
    const std::string_view frag = raw.substr(hash + 1);
    if (!Unescape(frag, Mode::kFragment, &url.fragment, &err)) {
      return Error::New("parse " + text::Quote(raw) + ": " + err);
    }
    if (Escape(url.fragment, Mode::kFragment) != frag) url.raw_fragment.assign(frag);
  }
  return url;
}

// Stricter than SplitURLHost: a colon is required, and an address containing colons must be in
// brackets. The port text is not examined, so "host:http" and "host:" are both accepted.
ErrorOr<HostPort> SplitHostPort(std::string_view hostport) {
  auto fail = [&](const char* why) { return Error::New("address " + std::string(hostport) + ": " + why); };
  const size_t last_colon = hostport.rfind(':');
  if (last_colon == std::string_view::npos) return fail("missing port in address");
  HostPort out;
  size_t j = 0, k = 0;
  // Indexing is valid because a colon was found, so the text is not empty.
  if (hostport[0] == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    if (end + 1 != last_colon) {
      // Either ']' is not followed by a colon, or by one that is not the last.
      if (hostport[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    out.host = hostport.substr(1, end - 1);
    // Start points for the stray-bracket searches below, set just past the pair already accepted.
    // For "[::1]:80" they are 1 and 5. Without brackets both searches begin at 0.
    j = 1;
    k = end + 1;
  } else {
    out.host = hostport.substr(0, last_colon);
    if (out.host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (hostport.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (hostport.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  out.port = hostport.substr(last_colon + 1);
  return out;
}

// Brackets are added whenever the host contains a colon, so an IPv6 address must be passed without
// them: "::1" and "80" give "[::1]:80", which SplitHostPort takes apart again.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]:");
  } else {
    out.append(host).append(":");
  }
  out.append(port);
  return out;
}

}  // namespace sorvik::urls
