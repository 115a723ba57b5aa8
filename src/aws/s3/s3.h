// The S3 read client: lists the objects under a prefix and streams object
// bodies, resuming a body whose connection is lost midway.
//
//   auto session = awssession::New();             // as compact makes it
//   if (!region.empty()) session->config().region = region;
//   s3::Client client(*session);
//   auto where = s3::ParseUri("s3://logs/2024/");  // bucket "logs", key "2024/"
//   auto objects = client.Resolve(*where);        // the object, or all under the prefix
//   s3::ObjectSequence sequence(client, where->bucket, std::move(*objects));
//   while (true) {
//     auto reader = sequence.Next();              // requested ahead of time
//     if (!reader.ok()) ...                        // one line: "s3://logs/2024/a.gz: NoSuchKey: ..."
//     if (*reader == nullptr) break;               // after the last object
//     while (size_t n = (*reader)->Read(buf, size)) { ... }
//     if ((*reader)->error()) ...
//   }
//
// Configuration is the session's: credentials, region, FIPS and dual-stack
// switches, and the endpoint (AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the
// profile's services section or endpoint_url). Requests are addressed as
// botocore addresses them: virtual-hosted ("bucket.s3.<region>.amazonaws.com")
// for AWS endpoints, path style ("/bucket/key") for a configured endpoint,
// unless the profile's "s3 = / addressing_style = virtual" asks otherwise,
// and always path style for an endpoint that is an IP address and for bucket
// names that cannot be a host name; "addressing_style = path" forces path
// style everywhere.
//
// Errors are one line each and start with the s3:// URI they concern:
// the service's code and message ("NoSuchBucket: The specified bucket does
// not exist status code: 404, request id: ..."), a credential failure of
// the chain ("NoCredentialProviders: ..."), or the client's own findings
// (an empty prefix, an object that changed while it was read). They hold
// no secret, but text the service sent: escape them before a terminal
// shows them.
#ifndef SORVIK_AWS_S3_S3_H_
#define SORVIK_AWS_S3_S3_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/request.h"
#include "aws/awsclient/session.h"
#include "aws/awshttp/http.h"
#include "core/errors/errors.h"

namespace sorvik::s3 {

inline constexpr char kServiceName[] = "s3";
inline constexpr char kListObjectsV2Operation[] = "ListObjectsV2";
inline constexpr char kGetObjectOperation[] = "GetObject";
// The send handler of GetObject requests, in place of awsclient's
// kSendHandler: it returns once the head of the answer has arrived.
inline constexpr char kStreamedSendHandler[] = "s3.StreamedSend";

// An object's place: "s3://BUCKET/KEY".
struct Location {
  std::string bucket;
  std::string key;  // may be empty (the whole bucket) or end in "/"
};
// Reads "s3://BUCKET[/KEY]". The key is taken as written (no escapes are
// decoded).
ErrorOr<Location> ParseUri(std::string_view uri);
// "s3://bucket/key", for messages.
std::string Uri(std::string_view bucket, std::string_view key);

// An object as a listing shows it.
struct Object {
  std::string key{};
  uint64_t size = 0;
  std::string etag{};  // as S3 sends it, with its quotes
};

enum class AddressingStyle { kAuto, kPath, kVirtual };

struct ClientOptions {
  // Unset: the profile's s3.addressing_style ("auto", "path", "virtual"),
  // else auto.
  std::optional<AddressingStyle> addressing_style{};
  // How often a body whose connection was lost midway is requested again
  // from where it stopped, before reading fails.
  int max_resumes = 3;
};

// The mark (Error::Is) of Resolve's error when nothing is at or under the
// location.
const Error& NoObjects();

// The mark of a reader's error when the object under the key was replaced
// while it was read (the resumed request's If-Match failed: 412).
const Error& ObjectChanged();

class ObjectReader;

// Safe for concurrent use; copies share the connections.
class Client {
 public:
  // `config` applies over the session's (a region option, for instance).
  // An invalid addressing_style setting of the profile fails every request
  // with endpoint_error().
  explicit Client(const awsclient::Session& session, const awsclient::Config& config = {}, ClientOptions options = {});

  // Every object whose key starts with `prefix` (all pages of
  // ListObjectsV2), in key order. An empty list is no error here.
  ErrorOr<std::vector<Object>> List(std::string_view bucket, std::string_view prefix) const;

  // What an s3:// location names: the object whose key is exactly the
  // location's key when there is one (and the key does not end in "/"),
  // otherwise every object under it as a prefix. Nothing there is an error
  // marked NoObjects(): "s3://b/p: no object at or under this location".
  ErrorOr<std::vector<Object>> Resolve(const Location& location) const;

  // Requests the object and returns once the head of the answer has
  // arrived (after the standard retries for throttling, 5xx answers and
  // connections that failed before the answer). `object.size` and
  // `object.etag` may be unknown (0, empty): the answer gives them.
  ErrorOr<std::unique_ptr<ObjectReader>> Open(std::string_view bucket, const Object& object) const;

  // The URL an object's GetObject request goes to (its addressing), or the
  // reason there is no endpoint.
  ErrorOr<std::string> ObjectUrl(std::string_view bucket, std::string_view key) const;

  const awshttp::Url& endpoint() const { return info_->endpoint; }
  const Error& endpoint_error() const { return info_->endpoint_error; }
  const std::string& region() const { return info_->region; }
  AddressingStyle addressing_style() const { return style_; }

 private:
  friend class ObjectReader;
  // Sends one GetObject for `object` from byte `offset` on (Range and
  // If-Match when resuming).
  ErrorOr<awshttp::StreamedResponse> Get(std::string_view bucket, const Object& object, uint64_t offset,
                                         bool resuming) const;

  std::shared_ptr<const awsclient::ClientInfo> info_;
  awsclient::Handlers handlers_;
  AddressingStyle style_ = AddressingStyle::kAuto;
  int max_resumes_ = 3;
};

// The body of one object, read like a file descriptor, in bounded memory
// (one read of the connection, 64 KiB, whatever the object's size). When
// the connection is lost midway, the rest is requested with
// "Range: bytes=N-" and "If-Match: <ETag>", so no byte is lost or read
// twice, at most max_resumes times. Belongs to one thread at a time.
class ObjectReader {
 public:
  ~ObjectReader();
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  // Copies up to `n` bytes of the body into `dst` and returns how many,
  // blocking until at least one is there; 0 at the end of the body or
  // after a failure (then error() says what happened, naming the URI and
  // the byte offset: "s3://b/k: the object changed while it was read, at
  // byte 1024: PreconditionFailed: ..." or "s3://b/k: reading stopped at
  // byte 1024 after 3 resumes: ...").
  size_t Read(char* dst, size_t n);
  const Error& error() const { return error_; }

  // "s3://bucket/key".
  const std::string& uri() const { return uri_; }
  // Key, size and ETag, as the first answer gave them.
  const Object& object() const { return object_; }
  // Bytes handed out by Read so far.
  uint64_t offset() const { return offset_; }
  // How often the body was requested again after a lost connection.
  int resumes() const { return resumes_; }

 private:
  friend class Client;
  ObjectReader(Client client, std::string bucket, Object object, std::unique_ptr<awshttp::ResponseBody> body);

  Client client_;
  std::string bucket_;
  Object object_;
  std::string uri_;
  std::unique_ptr<awshttp::ResponseBody> body_;
  uint64_t offset_ = 0;
  int resumes_ = 0;
  bool done_ = false;
  Error error_;
};

// Readers of a list of objects in their order, each requested before it is
// asked for: while one is read, up to `ahead` of the following ones are
// requested on background threads (each holds a connection and at most one
// read of it), so many small objects do not each wait a round trip. The
// client must outlive the sequence; the sequence belongs to one thread.
class ObjectSequence {
 public:
  ObjectSequence(const Client& client, std::string bucket, std::vector<Object> objects, size_t ahead = 4);
  // Waits for the requests still in flight.
  ~ObjectSequence();
  ObjectSequence(const ObjectSequence&) = delete;
  ObjectSequence& operator=(const ObjectSequence&) = delete;

  // The next object's reader; nullptr after the last one. An object that
  // could not be opened gives its error, and the following call goes on
  // with the next object.
  ErrorOr<std::unique_ptr<ObjectReader>> Next();

  size_t size() const { return objects_.size(); }

 private:
  void Fill();

  Client client_;
  std::string bucket_;
  std::vector<Object> objects_;
  size_t ahead_;
  size_t next_ = 0;       // the object Next returns next
  size_t requested_ = 0;  // objects whose request has started
  std::deque<std::future<ErrorOr<std::unique_ptr<ObjectReader>>>> in_flight_;
};

}  // namespace sorvik::s3

#endif  // SORVIK_AWS_S3_S3_H_
