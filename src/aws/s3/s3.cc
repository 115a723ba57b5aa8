/*
 * Lists S3 buckets and opens objects as streams, on top of awsclient's request and handler chain.
 * List and Get each build a Request, address it through AddressFor, attach an unmarshal handler
 * and call Send; the handlers pass results back through a pointer in r.output to a local of the
 * caller. Open turns the answer of Get into an ObjectReader, which calls Get again to resume after
 * a lost connection. A bad addressing style found while a Client is constructed is kept as
 * endpoint_error in its info, since the constructor returns no error.
 */
#include "aws/s3/s3.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "aws/awsclient/documents.h"
#include "aws/s3/s3_internal.h"
#include "core/strings/strings.h"
#include "net/ipaddr/ipaddr.h"
#include "net/urls/urls.h"

namespace sorvik::s3 {
namespace {

// The answers carried by a GetObject request: its head and the body still
// to be read.
struct GetObjectOutput {
  awshttp::StreamedResponse response;
};

// An error answer's body is read whole; it is small, and a hostile one is
// cut at this size.
constexpr size_t kMaxErrorBody = 1 << 20;

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// GetObject goes out through the streamed transport: this handler replaces
// awsclient's core send handler and keeps the body in the output.
void StreamedSend(awsclient::Request& r) {
  // The cast gives null when the output holds another type, and the stored pointer may itself be
  // null, so both levels are checked.
  auto** out = std::any_cast<GetObjectOutput*>(&r.output);
  if (out == nullptr || *out == nullptr) {
    r.error = Error::New("send request failed: the GetObject request has no output");
    return;
  }
  if (!r.client().transport) {
    r.error = Error::New("send request failed: the client has no transport");
    return;
  }
  awshttp::TransportOptions options = r.client().transport_options;
  // A write hook set on the request takes the place of the client's own, in this copy of the
  // options only.
  if (r.on_request_write) options.on_request_write = r.on_request_write;
  auto response = r.client().transport->SendStreamed(r.http_request, options);
  if (!response.ok()) {
    r.error = Error::Wrap(response.error(), "RequestError");
    // Only a request that MayResend allows to go out again is marked retryable; other transport
    // failures keep just the wrapped error.
    if (awshttp::MayResend(r.http_request, response.error())) r.error = r.error.WithMark(awsclient::RetryableFailure());
    return;
  }
  // The head is copied for the handlers that look at the status, and this has to come before the
  // response is moved into the output.
  r.http_response = response->head;
  (*out)->response = std::move(*response);
}

// A refusal of GetObject: its (small) XML body is read, so the service's
// code and message reach the error, and the standard retry rules apply.
void UnmarshalGetObject(awsclient::Request& r) {
  // On success the body is left unread in the output, for the caller to stream.
  if (IsSuccess(r.http_response.status_code)) return;
  auto** out = std::any_cast<GetObjectOutput*>(&r.output);
  if (out != nullptr && *out != nullptr && (*out)->response.body) {
    awshttp::ResponseBody& body = *(*out)->response.body;
    char buf[16384];
    // The size is tested before each read, so the text can pass the limit by less than one buffer.
    // A read that fails ends the loop quietly, and the error is built from what has arrived.
    while (r.http_response.body.size() < kMaxErrorBody) {
      auto n = body.Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      r.http_response.body.append(buf, *n);
    }
    (*out)->response.body.reset();
  }
  r.FailWithApiError(awsclient::ApiErrorFromXml(r.http_response));
}

struct ListOutput {
  ListPage page;
};

// Runs for each page of List. The page is stored only once it has parsed completely, so a
// malformed answer leaves the output as it was.
void UnmarshalList(awsclient::Request& r) {
  if (!IsSuccess(r.http_response.status_code)) {
    r.FailWithApiError(awsclient::ApiErrorFromXml(r.http_response));
    return;
  }
  auto** out = std::any_cast<ListOutput*>(&r.output);
  if (out == nullptr || *out == nullptr) return;
  auto page = ParseListPage(r.http_response.body);
  if (!page.ok()) {
    r.error = Error::Wrap(page.error(), "SerializationError: reading the ListObjectsV2 answer");
    return;
  }
  (*out)->page = std::move(*page);
}

const awsclient::ServiceInfo& S3Service() {
  // One description shared by all clients; the Client constructor changes a copy, never this
  // object.
  static const awsclient::ServiceInfo kInfo{
      .service_name = "s3",
      .signing_name = "s3",
      .endpoint_prefix = "s3",
      .env_suffix = "S3",
      .services_key = "s3",
      .host_rules = awsclient::HostRules{.dualstack_label = true, .global_us_east_1 = true},
      .s3_signing = true};
  return kInfo;
}

// Botocore's us_east_1_regional_endpoint setting: "regional" sends
// us-east-1 requests to s3.us-east-1.amazonaws.com rather than the global
// s3.amazonaws.com.
bool RegionalUsEast1(const awsclient::Session& session) {
  // The environment wins over the profile. Letter case does not matter, and any value but
  // "regional", like no setting at all, keeps the global host.
  std::optional<std::string> setting = strings::GetNonEmptyEnv("AWS_S3_US_EAST_1_REGIONAL_ENDPOINT");
  if (!setting) setting = session.ProfileSetting("s3_us_east_1_regional_endpoint");
  return setting && strings::AsciiStrToLower(*setting) == "regional";
}

bool IsDigits(std::string_view s) {
  // An empty text is not a number here; VirtualHostable relies on this to tell "1..2.3" from an
  // address.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// S3 encodes keys of a listing with encoding-type=url as a form does:
// "+" for a blank, %XX for the rest.
std::string DecodeListedKey(std::string_view text) {
  // The order matters: "a+b%2Bc" becomes "a b+c", while decoding first would turn the encoded plus
  // into a blank too.
  std::string plus_as_blank(text);
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  return urls::PercentDecode(plus_as_blank);
}

}  // namespace

ErrorOr<Location> ParseUri(std::string_view uri) {
  constexpr std::string_view kScheme = "s3://";
  if (!uri.starts_with(kScheme)) return Errorf("invalid S3 location {:?}: it must start with s3://", uri);
  std::string_view rest = uri.substr(kScheme.size());
  size_t slash = rest.find('/');
  Location out{std::string(rest.substr(0, slash)),
               slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1))};
  if (out.bucket.empty()) return Errorf("invalid S3 location {:?}: no bucket", uri);
  return out;
}

std::string Uri(std::string_view bucket, std::string_view key) { return fmt::format("s3://{}/{}", bucket, key); }

// Returns the same Error each time, for use as a mark: Resolve attaches it with WithMark, so a
// caller can tell an empty location from a failed request without comparing messages.
const Error& NoObjects() {
  static const Error kMark = Error::New("no object at or under the location");
  return kMark;
}

const Error& ObjectChanged() {
  static const Error kMark = Error::New("the object changed");
  return kMark;
}

ErrorOr<AddressingStyle> ParseAddressingStyle(std::string_view text) {
  // Case and surrounding blanks are ignored, so " Path " is accepted, but the error quotes the
  // text as it was given.
  std::string lower = strings::AsciiStrToLower(strings::StripAsciiWhitespace(text));
  if (lower == "auto") return AddressingStyle::kAuto;
  if (lower == "path") return AddressingStyle::kPath;
  if (lower == "virtual") return AddressingStyle::kVirtual;
  return Errorf("invalid s3 addressing_style {:?}: it must be auto, path or virtual", text);
}

// Tells whether the bucket name can stand as a host name prefix: 3 to 63 characters, in labels of
// lower-case letters, digits and inner hyphens. Dots between labels pass only with allow_dots.
bool VirtualHostable(std::string_view bucket, bool allow_dots) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  // Four groups of digits: an IPv4 address, which a host name cannot hold.
  int groups = 0;
  bool ipv4 = true;
  for (size_t at = 0; at <= bucket.size() && ipv4;) {
    size_t dot = std::min(bucket.find('.', at), bucket.size());
    ipv4 = IsDigits(bucket.substr(at, dot - at));
    ++groups;
    at = dot + 1;
  }
  if (ipv4 && groups == 4) return false;
  // With <= a trailing dot still yields one more label, an empty one, so "abc." is refused just as
  // "a..b" is.
  for (size_t at = 0; at <= bucket.size();) {
    size_t dot = std::min(bucket.find('.', at), bucket.size());
    if (dot != bucket.size() && !allow_dots) return false;
    std::string_view label = bucket.substr(at, dot - at);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') return false;
    at = dot + 1;
  }
  return true;
}

Address AddressFor(const awshttp::Url& endpoint, bool endpoint_configured, AddressingStyle style,
                   std::string_view bucket) {
  // The endpoint's path is kept as a prefix without its final slash: "/" becomes "" and "/store/"
  // becomes "/store", so the joins below give no double slash.
  std::string base = endpoint.path == "/" ? "" : endpoint.path;
  if (base.ends_with("/")) base.pop_back();
  ipaddr::Addr addr;
  const bool ip_endpoint = ipaddr::TryParseAddr(urls::Hostname(endpoint.host), &addr);
  // An IP address cannot take a bucket label in front. Dots are allowed for plain http only,
  // because a wildcard TLS certificate covers a single label. A configured endpoint gets path
  // style unless virtual is asked for, and even then an IP host or an unsuitable bucket name falls
  // back to path style.
  const bool path_style = style == AddressingStyle::kPath || ip_endpoint ||
                          !VirtualHostable(bucket, endpoint.scheme == "http") ||
                          (endpoint_configured && style != AddressingStyle::kVirtual);
  if (path_style) return {endpoint.host, base + "/" + urls::PercentEncode(bucket), false};
  // For bucket "photos" at host "h" this gives host "photos.h" and path "", where path style gives
  // host "h" and path "/photos".
  return {std::string(bucket) + "." + endpoint.host, base, true};
}

std::string EscapeKey(std::string_view key) { return urls::PercentEncode(key, "/"); }

// Walks the text from one Contents entry to the next, collecting what lies between them in
// `outside`. The page's own elements are then looked up there, so nothing inside an entry can be
// taken for them. One bad entry fails the whole page, which keeps a damaged listing from passing
// as a shorter one.
ErrorOr<ListPage> ParseListPage(std::string_view xml) {
  if (xml.find("<ListBucketResult") == std::string_view::npos)
    return Error::New("the answer is not a ListBucketResult document");
  // Contents entries hold no nested Contents; everything else of the
  // document lies outside them.
  ListPage page;
  std::string outside;
  const bool url_encoded = awsclient::XmlElement(xml, "EncodingType").value_or("") == "url";
  size_t at = 0;
  for (;;) {
    size_t open = xml.find("<Contents>", at);
    if (open == std::string_view::npos) {
      outside.append(xml.substr(at));
      break;
    }
    outside.append(xml.substr(at, open - at));
    size_t close = xml.find("</Contents>", open);
    if (close == std::string_view::npos) return Error::New("a Contents entry of the listing is not closed");
    std::string_view entry = xml.substr(open, close - open);
    at = close + std::string_view("</Contents>").size();
    auto key = awsclient::XmlElement(entry, "Key");
    if (!key) return Error::New("a Contents entry of the listing has no Key");
    Object object;
    object.key = url_encoded ? DecodeListedKey(*key) : *key;
    // A missing ETag is no error here. Open fills it in if the answer has that header; without
    // one, the object can be read but not resumed.
    object.etag = awsclient::XmlElement(entry, "ETag").value_or("");
    std::string size = awsclient::XmlElement(entry, "Size").value_or("");
    // The whole text must be a number: "12x" stops before its end, while an empty or overflowing
    // value sets ec.
    auto [ptr, ec] = std::from_chars(size.data(), size.data() + size.size(), object.size);
    if (ec != std::errc() || ptr != size.data() + size.size() || !IsDigits(size))
      return Errorf("the listing gives {:?} as the size of a Contents entry", size);
    page.objects.push_back(std::move(object));
  }
  page.truncated = awsclient::XmlElement(outside, "IsTruncated").value_or("false") == "true";
  page.next_token = awsclient::XmlElement(outside, "NextContinuationToken").value_or("");
  // List stops at an empty token, so without this check an incomplete listing would look complete.
  if (page.truncated && page.next_token.empty())
    return Error::New("the listing is truncated but gives no continuation token");
  return page;
}

Client::Client(const awsclient::Session& session, const awsclient::Config& config, ClientOptions options)
    : handlers_(session.handlers()), max_resumes_(options.max_resumes) {
  awsclient::ServiceInfo service = S3Service();
  service.host_rules.global_us_east_1 = !RegionalUsEast1(session);
  auto info = session.NewClientInfo(service, config);
  Error style_error;
  // An explicit option comes first and the profile is then not consulted, so a bad profile value
  // does no harm. With neither, style_ keeps its default.
  if (options.addressing_style) {
    style_ = *options.addressing_style;
  } else if (auto setting = session.ProfileSetting("s3.addressing_style")) {
    auto style = ParseAddressingStyle(*setting);
    if (style.ok()) {
      style_ = *style;
    } else {
      style_error = style.error();
    }
  }
  // An endpoint error already present is kept. Otherwise the style error goes into a copy, which
  // leaves the info returned by NewClientInfo unchanged.
  if (style_error && !info->endpoint_error) {
    auto changed = std::make_shared<awsclient::ClientInfo>(*info);
    changed->endpoint_error = style_error;
    info = changed;
  }
  info_ = std::move(info);
}

ErrorOr<std::string> Client::ObjectUrl(std::string_view bucket, std::string_view key) const {
  if (info_->endpoint_error) return info_->endpoint_error;
  Address a = AddressFor(info_->endpoint, info_->endpoint_configured, style_, bucket);
  return fmt::format("{}://{}{}/{}", info_->endpoint.scheme, a.host, a.bucket_path, EscapeKey(key));
}

// Asks for page after page, with a new Request and output for each, until one gives no further
// token. An error on any page discards the objects gathered so far.
ErrorOr<std::vector<Object>> Client::List(std::string_view bucket, std::string_view prefix) const {
  const std::string uri = Uri(bucket, prefix);
  std::vector<Object> objects;
  std::string token;
  do {
    ListOutput out;
    awsclient::Request r(info_, handlers_, kListObjectsV2Operation, "GET", "/");
    r.handlers.unmarshal.PushBack("s3.UnmarshalListObjectsV2", UnmarshalList);
    r.output = &out;
    if (!info_->endpoint_error) {
      Address a = AddressFor(info_->endpoint, info_->endpoint_configured, style_, bucket);
      r.http_request.host = a.host;
      // In virtual style the bucket path may be empty, and the request still needs a path, hence
      // the slash; in path style it already starts with one.
      r.http_request.path = a.virtual_hosted ? a.bucket_path + "/" : a.bucket_path;
      r.http_request.query = fmt::format("list-type=2&prefix={}&encoding-type=url", urls::PercentEncode(prefix));
      if (!token.empty()) r.http_request.query += "&continuation-token=" + urls::PercentEncode(token);
    }
    if (Error err = r.Send()) return Error::Wrap(err, uri);
    for (Object& o : out.page.objects) objects.push_back(std::move(o));
    token = out.page.truncated ? out.page.next_token : "";
  } while (!token.empty());
  // S3 lists in the byte order of the keys' UTF-8; a stand-in might not.
  std::stable_sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.key < b.key; });
  return objects;
}

// An object whose key equals the location wins over the rest: with "logs" and "logs/1" listed,
// "logs" gives only the first. An empty key or one ending in "/" skips that search and gives
// everything under the prefix.
ErrorOr<std::vector<Object>> Client::Resolve(const Location& location) const {
  auto objects = List(location.bucket, location.key);
  if (!objects.ok()) return objects.error();
  if (!location.key.empty() && !location.key.ends_with("/")) {
    for (Object& o : *objects)
      if (o.key == location.key) return std::vector<Object>{std::move(o)};
  }
  if (objects->empty()) return Error::Wrap(NoObjects(), Uri(location.bucket, location.key)).WithMark(NoObjects());
  return objects;
}

// Sends one GetObject and returns its head with the body still unread. With `resuming`, the object
// must carry the ETag of the bytes already delivered, which ObjectReader checks before it calls.
ErrorOr<awshttp::StreamedResponse> Client::Get(std::string_view bucket, const Object& object, uint64_t offset,
                                               bool resuming) const {
  GetObjectOutput out;
  awsclient::Request r(info_, handlers_, kGetObjectOperation, "GET", "/");
  // The streamed send takes the core handler's place; the session's other
  // send handlers (a tracing span, say) stay where they are.
  (void)r.handlers.send.Remove(awsclient::kSendHandler);
  r.handlers.send.PushBack(kStreamedSendHandler, StreamedSend);
  r.handlers.unmarshal.PushBack("s3.UnmarshalGetObject", UnmarshalGetObject);
  r.output = &out;
  if (!info_->endpoint_error) {
    Address a = AddressFor(info_->endpoint, info_->endpoint_configured, style_, bucket);
    r.http_request.host = a.host;
    r.http_request.path = a.bucket_path + "/" + EscapeKey(object.key);
  }
  if (resuming) {
    // From where the body stopped, and only from the same object: a new
    // version under the key answers 412.
    if (offset > 0) r.http_request.SetHeader("Range", fmt::format("bytes={}-", offset));
    // Sent at offset 0 too, where there is no Range: a cut before the first byte must not switch
    // to another version either.
    r.http_request.SetHeader("If-Match", object.etag);
  }
  if (Error err = r.Send()) {
    // The mark lets ObjectReader report a changed object apart from other failures to resume.
    if (r.api_error && r.api_error->status_code == 412) return err.WithMark(ObjectChanged());
    return err;
  }
  return std::move(out.response);
}

// The first request carries no If-Match, so the object may have changed since it was listed. The
// ETag and length of the answer therefore replace the listed ones, and later resumes and the final
// size check refer to the object really being read.
ErrorOr<std::unique_ptr<ObjectReader>> Client::Open(std::string_view bucket, const Object& object) const {
  auto response = Get(bucket, object, 0, false);
  if (!response.ok()) return Error::Wrap(response.error(), Uri(bucket, object.key));
  Object answered = object;
  if (auto etag = response->head.GetHeader("etag")) answered.etag = *etag;
  if (auto length = response->head.GetHeader("content-length")) {
    uint64_t size = 0;
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    // A length that is not wholly a number is ignored, and the listed size stays.
    if (ec == std::errc() && ptr == length->data() + length->size()) answered.size = size;
  }
  // The reader gets its own copy of this client, so it can resume even after this one is gone.
  return std::unique_ptr<ObjectReader>(
      new ObjectReader(*this, std::string(bucket), std::move(answered), std::move(response->body)));
}

}  // namespace sorvik::s3
