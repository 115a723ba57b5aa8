#include "aws/sigv4/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include <absl/strings/escaping.h>
#include <fmt/format.h>

#include "aws/sigv4/sigv4_internal.h"
#include "core/strings/strings.h"
#include "net/urls/urls.h"

namespace sorvik::sigv4 {
namespace {

std::string LowerHex(std::string_view bytes) {
  return absl::BytesToHexString(absl::string_view(bytes.data(), bytes.size()));
}

// Trims the value and collapses every run of blanks into one blank.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

bool Unsigned(std::string_view lower_name) {
  return lower_name == "user-agent" || lower_name == "expect" || lower_name == "x-amzn-trace-id" ||
         lower_name == "authorization";
}

// The host as a Host header carries it: default ports are left out.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return LowerHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &size);
  return std::string(reinterpret_cast<char*>(out), size);
}

std::string AmzDate(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::string CanonicalPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string normalized;
  for (std::string_view seg : segments) {
    normalized += '/';
    normalized += seg;
  }
  // A trailing slash (or a trailing dot segment) keeps its slash.
  bool trailing = path.ends_with("/") || path.ends_with("/.") || path.ends_with("/..");
  if (normalized.empty() || trailing) normalized += '/';
  return urls::PercentEncode(normalized, "/");
}

std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      params.emplace_back(urls::PercentEncode(urls::PercentDecode(key)),
                          urls::PercentEncode(urls::PercentDecode(value)));
    }
    start = amp + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

Signature Sign(awshttp::HttpRequest& request, const Credentials& credentials, const SigningParams& params) {
  std::string amz_date = AmzDate(params.time);
  std::string date = amz_date.substr(0, 8);
  request.SetHeader("X-Amz-Date", amz_date);
  if (credentials.session_token.empty()) {
    request.RemoveHeader("X-Amz-Security-Token");
  } else {
    request.SetHeader("X-Amz-Security-Token", credentials.session_token);
  }
  request.RemoveHeader("Authorization");
  const std::string payload_hash = Sha256Hex(request.body);
  if (params.s3) request.SetHeader("X-Amz-Content-Sha256", payload_hash);

  // Same-named headers join with commas in their order of appearance.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : request.headers) {
    std::string key = strings::AsciiStrToLower(name);
    if (Unsigned(key)) continue;
    auto [it, inserted] = canonical.emplace(key, CanonicalHeaderValue(value));
    if (!inserted) it->second += "," + CanonicalHeaderValue(value);
  }
  if (!canonical.contains("host")) canonical.emplace("host", request.HostHeader());

  Signature sig;
  std::string header_block;
  for (const auto& [name, value] : canonical) {
    header_block += name + ":" + value + "\n";
    if (!sig.signed_headers.empty()) sig.signed_headers += ';';
    sig.signed_headers += name;
  }
  std::string path = params.s3 ? (request.path.empty() ? "/" : request.path) : CanonicalPath(request.path);
  sig.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, path, CanonicalQuery(request.query),
                                      header_block, sig.signed_headers, payload_hash);
  std::string scope = fmt::format("{}/{}/{}/aws4_request", date, params.region, params.service);
  sig.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, Sha256Hex(sig.canonical_request));
  std::string key = HmacSha256("AWS4" + credentials.secret_access_key, date);
  key = HmacSha256(key, params.region);
  key = HmacSha256(key, params.service);
  key = HmacSha256(key, "aws4_request");
  std::string raw = HmacSha256(key, sig.string_to_sign);
  sig.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                  credentials.access_key_id, scope, sig.signed_headers, LowerHex(raw));
  request.SetHeader("Authorization", sig.authorization);
  return sig;
}

}  // namespace sorvik::sigv4
