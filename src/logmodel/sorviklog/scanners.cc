/*
 * Recognises indicator values in text and hands them to a ValueWriter, and keeps the process-wide
 * table that finds scanners by name. Simple scanners trim and check their input, then write at
 * most a value or two; the compound ones take a text apart and pass the pieces on, so a URL goes
 * to the host name scanner, which tries an IP address before a domain name.
 * RegisterStandardScanners fills the table at start-up, after the indicator fields are registered.
 * The table has no lock, so registration must be over before other threads look names up.
 */
#include "logmodel/sorviklog/scanners.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>
#include <unordered_map>
#include <utility>

#include <absl/strings/ascii.h>

#include "core/startup/startup.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"
#include "net/hwaddr/hwaddr.h"
#include "net/ipaddr/ipaddr.h"
#include "net/punycode/punycode.h"
#include "net/urls/urls.h"

namespace sorvik::sorviklog {
namespace {

// Being transparent, together with std::equal_to<>, lets the map be searched with a string_view
// without building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ScannerMap = std::unordered_map<std::string, ScannerLookup, TextHash, std::equal_to<>>;

// Written only during start-up, read without locks afterwards.
ScannerMap& Registry() {
  // Created on first use, so start-up code in other source files may call it in any order. It is
  // never deleted, so lookups stay valid while the program exits.
  static auto* registry = new ScannerMap();
  return *registry;
}

// Gives every scanner the whole input, in list order. The pointers are dereferenced unchecked, so
// the list must hold no null.
class Multi final : public ValueScanner {
 public:
  explicit Multi(std::vector<ScannerPtr> scanners) : scanners_(std::move(scanners)) {}
  void ScanValues(ValueWriter& writer, std::string_view input) const override {
    for (const ScannerPtr& scanner : scanners_) scanner->ScanValues(writer, input);
  }

 private:
  std::vector<ScannerPtr> scanners_;
};

std::string_view Trim(std::string_view s) { return unicode::TrimSpace(s); }

// The text after the last '/', or all of it when there is none.
std::string_view LastSegment(std::string_view s) {
  // "a/b/c" gives "c", and a text ending in '/' gives an empty segment, which callers must expect.
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Writes the canonical form of `s` to the IP field when it is an address.
bool WriteIP(ValueWriter& writer, std::string_view s) {
  // Per thread, so that a warm scanner formats without allocating.
  thread_local std::string scratch;
  // AppendCanonical adds to what is there, so the last address must be cleared first. The writer
  // gets a view into this buffer, whose contents last only until the next call on the same thread.
  scratch.clear();
  if (!ipaddr::AppendCanonical(s, scratch)) return false;
  writer.WriteValue(kFieldIPAddress, scratch);
  return true;
}

// Writes only after every digit has passed, so a bad character anywhere gives no value. `digits`
// must not exceed 64, the size of the local buffer.
void ScanHex(ValueWriter& writer, std::string_view input, size_t digits, FieldID field) {
  std::string_view s = Trim(input);
  if (s.size() != digits) return;
  char lower[64];
  for (size_t i = 0; i < digits; ++i) {
    if (!absl::ascii_isxdigit(static_cast<unsigned char>(s[i]))) return;
    lower[i] = absl::ascii_tolower(static_cast<unsigned char>(s[i]));
  }
  writer.WriteValue(field, std::string_view(lower, digits));
}

void ScanEmailAddress(ValueWriter& writer, std::string_view input, bool only) {
  if (input.find('@') == std::string_view::npos) return;
  thread_local std::string address;
  address.clear();
  unicode::AppendToLower(address, Trim(input));
  // Lower-casing keeps every ASCII byte, so the at sign is still there.
  std::string_view view = address;
  writer.WriteValue(kFieldEmail, view);
  if (only) return;
  size_t plus = view.find('+');
  size_t end = plus != std::string_view::npos ? plus : view.find('@');
  writer.WriteValue(kFieldUsername, view.substr(0, end));
}

}  // namespace

// --- Registry -----------------------------------------------------------------

Error RegisterScanner(std::string_view name, ScannerPtr scanner, std::vector<FieldID> fields) {
  if (name.empty()) return Error::New("anonymous scanner");
  if (scanner == nullptr) return Error::New("nil scanner");
  if (fields.empty()) return Error::New("no value fields");
  for (FieldID field : fields) {
    // Identifiers below 1 are not indicator fields: the standard row fields use -1 to -8.
    if (field.value() < 1) return Error::New("invalid field id");
    if (FieldDeclaration(field) == nullptr) return Error::New("unregistered field id");
  }
  auto& registry = Registry();
  // Checked before the emplace below, which moves the scanner and fields away. An existing entry
  // is never replaced.
  if (registry.contains(name)) return Errorf("duplicate scanner {}", text::Quote(name));
  registry.emplace(std::string(name), ScannerLookup{std::move(scanner), std::move(fields)});
  return Error();
}

Error RegisterScannerFunc(std::string_view name, ValueScannerFunc func, std::vector<FieldID> fields) {
  return RegisterScanner(name, ScannerOfFunc(func), std::move(fields));
}

void MustRegisterScanner(std::string_view name, ScannerPtr scanner, std::vector<FieldID> fields) {
  startup::StopOnError(RegisterScanner(name, std::move(scanner), std::move(fields)));
}

void MustRegisterScannerFunc(std::string_view name, ValueScannerFunc func, std::vector<FieldID> fields) {
  MustRegisterScanner(name, ScannerOfFunc(func), std::move(fields));
}

ScannerLookup LookupScanner(std::string_view name) {
  const auto& registry = Registry();
  auto it = registry.find(name);
  // An unknown name is no error here: the caller gets a null scanner and an empty field list, and
  // must check for it.
  if (it == registry.end()) return {};
  return it->second;
}

ScannerPtr MultiScanner(std::vector<ScannerPtr> scanners) {
  if (scanners.empty()) return nullptr;
  // A single scanner is returned as it is, which saves a wrapper and one more virtual call per
  // scan.
  if (scanners.size() == 1) return std::move(scanners.front());
  return std::make_shared<Multi>(std::move(scanners));
}

Error RegisterStandardScanners() {
  struct Entry {
    const char* name;
    ScannerPtr scanner;
    std::vector<FieldID> fields;
  };
  // The fields listed must cover whatever the function can write, including through scanners it
  // calls. ScanARN, for example, passes parts on to the account, instance and e-mail scanners, so
  // "aws_arn" declares their fields as well. Keep an entry in step when its function changes.
  const Entry entries[] = {
      {"ip", ScannerOfFunc(ScanIPAddress), {kFieldIPAddress}},
      {"domain", ScannerOfFunc(ScanDomainName), {kFieldDomainName}},
      {"md5", ScannerOfFunc(ScanMD5Hash), {kFieldMD5Hash}},
      {"sha1", ScannerOfFunc(ScanSHA1Hash), {kFieldSHA1Hash}},
      {"sha256", ScannerOfFunc(ScanSHA256Hash), {kFieldSHA256Hash}},
      {"hostname", ScannerOfFunc(ScanHostname), {kFieldDomainName, kFieldIPAddress}},
      {"url", ScannerOfFunc(ScanURL), {kFieldDomainName, kFieldIPAddress}},
      {"trace_id", ScannerOfField(kFieldTraceID), {kFieldTraceID}},
      {"net_addr", ScannerOfFunc(ScanNetworkAddress), {kFieldIPAddress, kFieldDomainName}},
      {"aws_arn",
       ScannerOfFunc(ScanARN),
       {kFieldAWSARN, kFieldAWSInstanceID, kFieldAWSAccountID, kFieldEmail, kFieldUsername}},
      {"aws_arn_only", ScannerOfFunc(ScanARNOnly), {kFieldAWSARN}},
      {"aws_account_id", ScannerOfFunc(ScanAWSAccountID), {kFieldAWSAccountID}},
      {"aws_instance_id", ScannerOfFunc(ScanAWSInstanceID), {kFieldAWSInstanceID}},
      {"aws_tag", ScannerOfFunc(ScanAWSTag), {kFieldAWSTag}},
      {"email", ScannerOfFunc(ScanEmail), {kFieldEmail, kFieldUsername}},
      {"email_only", ScannerOfFunc(ScanEmailOnly), {kFieldEmail}},
      {"mac", ScannerOfFunc(ScanMacAddress), {kFieldMACAddress}},
      {"username", ScannerOfField(kFieldUsername), {kFieldUsername}},
      {"actor_id", ScannerOfField(kFieldActorID), {kFieldActorID}},
      {"serial_number", ScannerOfFunc(ScanSerialNumber), {kFieldSerialNumber}},
  };
  for (const Entry& e : entries) {
    // Stops at the first failure and leaves the earlier entries registered. A second call
    // therefore fails at once, with "ip" as a duplicate.
    if (Error err = RegisterScanner(e.name, e.scanner, e.fields)) return err;
  }
  return Error();
}

// --- Scanners -------------------------------------------------------------------

void ScanIPAddress(ValueWriter& writer, std::string_view input) {
  std::string_view s = Trim(input);
  if (!s.empty()) WriteIP(writer, s);
}

void ScanDomainName(ValueWriter& writer, std::string_view input) {
  std::string_view s = Trim(input);
  // Trimming comes first so that a dot before trailing spaces is found. Just one dot goes:
  // "example.com." becomes "example.com", and a lone "." becomes empty and is dropped.
  if (s.ends_with('.')) s.remove_suffix(1);
  if (s.empty()) return;
  if (s.starts_with("xn--")) {
    ErrorOr<std::string> decoded = punycode::ToUnicode(s);
    if (decoded.ok()) {
      writer.WriteValue(kFieldDomainName, *decoded);
      return;
    }
  }
  writer.WriteValue(kFieldDomainName, s);
}

void ScanHostname(ValueWriter& writer, std::string_view input) {
  std::string_view s = Trim(input);
  if (s.empty() || WriteIP(writer, s)) return;
  ScanDomainName(writer, s);
}

void ScanURL(ValueWriter& writer, std::string_view input) {
  std::string_view s = Trim(input);
  if (s.empty()) return;
  ErrorOr<urls::URL> url = urls::Parse(s);
  if (!url.ok()) return;
  // A URL without a host gives an empty name, which ScanHostname ignores.
  ScanHostname(writer, url->Hostname());
}

void ScanNetworkAddress(ValueWriter& writer, std::string_view input) {
  ErrorOr<urls::HostPort> split = urls::SplitHostPort(input);
  // A bare IPv6 address has too many colons to split: it is taken whole.
  ScanHostname(writer, split.ok() ? split->host : input);
}

void ScanMD5Hash(ValueWriter& writer, std::string_view input) { ScanHex(writer, input, 32, kFieldMD5Hash); }

void ScanSHA1Hash(ValueWriter& writer, std::string_view input) { ScanHex(writer, input, 40, kFieldSHA1Hash); }

// 64 digits fill ScanHex's buffer exactly; a longer hash would need a larger one.
void ScanSHA256Hash(ValueWriter& writer, std::string_view input) { ScanHex(writer, input, 64, kFieldSHA256Hash); }

void ScanMacAddress(ValueWriter& writer, std::string_view input) {
  // 20 octets take 40 digits and 19 separators: 40 + 19 = 59.
  constexpr size_t kMaxLen = 59;  // 20 octets with separators
  std::string_view s = Trim(input);
  // Also keeps the loop below within `lower`, which has room for kMaxLen bytes.
  if (s.size() > kMaxLen) return;
  hwaddr::HardwareAddr addr;
  if (!hwaddr::TryParseMAC(s, &addr)) return;
  // A parsed address is ASCII, so lower-casing byte by byte is the Unicode
  // mapping.
  char lower[kMaxLen];
  for (size_t i = 0; i < s.size(); ++i) lower[i] = absl::ascii_tolower(static_cast<unsigned char>(s[i]));
  writer.WriteValue(kFieldMACAddress, std::string_view(lower, s.size()));
}

namespace {

// Fills colons[1..4] with the places of the colons after the one at
// colons[0]; false when there are fewer. They come early in the text, so it
// is taken sixteen bytes at a time rather than through a search per colon.
bool FindColons(std::string_view text, size_t (&colons)[5]) {
  // Slot 0 is already filled by the caller, so the count starts at 1 and the search one byte past
  // that colon.
  int found = 1;
  size_t i = colons[0] + 1;
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  // Takes full blocks only, so the load never reads past the end of the text. The load is the
  // unaligned kind, as the text may start at any address.
  for (; i + 16 <= text.size(); i += 16) {
    // Bit k of the mask is set when byte i + k is a colon.
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), colon)));
    // Takes the lowest set bit, then clears it, so places come out in rising order: a mask of
    // binary 100010 gives i + 1, then i + 5.
    for (; mask != 0; mask &= mask - 1) {
      colons[found++] = i + static_cast<size_t>(__builtin_ctz(mask));
      if (found == 5) return true;
    }
  }
#endif
  // Handles the last bytes, fewer than sixteen, or the whole text where SSE2 is not available.
  for (; i < text.size(); ++i) {
    if (text[i] != ':') continue;
    colons[found++] = i;
    if (found == 5) return true;
  }
  return false;
}

}  // namespace

// The parts are views into `text` and last only as long as it does. On failure `out` is left
// untouched.
bool ParseARN(std::string_view text, ARN* out) {
  if (!text.starts_with("arn:")) return false;
  // 3 is the place of the colon in "arn:"; FindColons fills the other four.
  size_t colons[5] = {3};
  if (!FindColons(text, colons)) return false;
  // The text between two neighbouring colons, which may be empty. In
  // "arn:aws:iam::123456789012:user/ops" the colons are at 3, 7, 11, 12 and 25, so the region is
  // empty, the account has 12 digits and the resource is "user/ops".
  auto between = [&](int i) { return text.substr(colons[i] + 1, colons[i + 1] - colons[i] - 1); };
  out->partition = between(0);
  out->service = between(1);
  out->region = between(2);
  out->account_id = between(3);
  out->resource = text.substr(colons[4] + 1);
  return true;
}

void ScanARN(ValueWriter& writer, std::string_view input) {
  ARN arn;
  if (!ParseARN(input, &arn)) return;
  writer.WriteValue(kFieldAWSARN, input);
  // The account part need not be a number, as in ARNs of AWS managed policies, where it is "aws";
  // the scanner drops such text.
  if (!arn.account_id.empty()) ScanAWSAccountID(writer, arn.account_id);
  // The slash in the prefix keeps out "instance-profile/..." resources.
  if (arn.resource.starts_with("instance/")) ScanAWSInstanceID(writer, LastSegment(arn.resource));
  // The resource has the form assumed-role/ROLE/SESSION, so the last segment is the session name.
  // One with an at sign gives an e-mail and a user name; any other counts as a user name only when
  // the resource contains "AWSReservedSSO", and is otherwise ignored.
  if (arn.service == "sts" && arn.resource.starts_with("assumed-role/")) {
    std::string_view session = LastSegment(arn.resource);
    if (!session.empty()) {
      if (session.find('@') != std::string_view::npos) {
        ScanEmail(writer, session);
      } else if (arn.resource.find("AWSReservedSSO") != std::string_view::npos) {
        writer.WriteValue(kFieldUsername, session);
      }
    }
  }
  if (arn.service == "iam" && arn.resource.starts_with("user/")) {
    // Drops the IAM path: "user/dev/ops" gives "ops".
    std::string_view user = LastSegment(arn.resource);
    if (!user.empty()) writer.WriteValue(kFieldUsername, user);
  }
}

void ScanARNOnly(ValueWriter& writer, std::string_view input) {
  ARN arn;
  if (ParseARN(input, &arn)) writer.WriteValue(kFieldAWSARN, input);
}

void ScanAWSAccountID(ValueWriter& writer, std::string_view input) {
  // The input is not trimmed, so one stray space makes 13 characters and gives no value. The ID
  // stays text, which preserves leading zeros.
  if (input.size() != 12) return;
  for (char c : input) {
    if (c < '0' || c > '9') return;
  }
  writer.WriteValue(kFieldAWSAccountID, input);
}

void ScanAWSInstanceID(ValueWriter& writer, std::string_view input) {
  if (input.starts_with("i-")) writer.WriteValue(kFieldAWSInstanceID, input);
}

// Has no check for empty input, so what becomes of an empty tag is up to the writer.
void ScanAWSTag(ValueWriter& writer, std::string_view input) { writer.WriteValue(kFieldAWSTag, input); }

void ScanEmail(ValueWriter& writer, std::string_view input) { ScanEmailAddress(writer, input, /*only=*/false); }

void ScanEmailOnly(ValueWriter& writer, std::string_view input) { ScanEmailAddress(writer, input, /*only=*/true); }

void ScanSerialNumber(ValueWriter& writer, std::string_view input) {
  std::string_view s = Trim(input);
  if (!s.empty()) writer.WriteValue(kFieldSerialNumber, s);
}

}  // namespace sorvik::sorviklog
