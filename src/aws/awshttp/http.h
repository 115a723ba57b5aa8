// HTTP values and the HTTP/1.1 transport of the AWS client layer.
//
// A request is kept in the parts that signing needs (method, scheme, host,
// path as sent, query as sent, ordered headers, body); the transport sends
// exactly those headers, plus Host (as signed) and Content-Length, over plain
// TCP or TLS (OpenSSL). TLS verification is always on, and over TLS a body
// that runs to the connection's end is whole only when the server closes
// with a close_notify alert: a bare TCP FIN there fails the request.
//
// Proxies come from the environment as curl and the AWS tools read it:
// https requests use https_proxy / HTTPS_PROXY, http requests http_proxy /
// HTTP_PROXY, both fall back to all_proxy / ALL_PROXY (lower case first; an
// empty value counts as unset), and no_proxy / NO_PROXY names the hosts
// reached directly. A proxy is an http:// URL, with optional user and
// password; https goes through it with CONNECT. A setting that cannot be
// parsed fails the request rather than going direct.
#ifndef SORVIK_AWS_AWSHTTP_HTTP_H_
#define SORVIK_AWS_AWSHTTP_HTTP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/errors.h"
#include "net/urls/urls.h"

namespace sorvik::awshttp {

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string scheme = "https";
  // Host name with an optional ":port"; IPv6 literals keep their brackets.
  std::string host;
  // Path exactly as it goes on the wire (already percent-escaped).
  std::string path = "/";
  // Query without the leading '?', exactly as it goes on the wire.
  std::string query;
  // In order; names compare case-insensitively.
  std::vector<Header> headers;
  std::string body;

  std::string Url() const;
  // The Host header's value when none is set: the host, without the
  // scheme's default port. Signers sign exactly what is sent.
  std::string HostHeader() const;
  // The first value of a header, or nullopt.
  std::optional<std::string> GetHeader(std::string_view name) const;
  // Replaces every header of that name by one with this value.
  void SetHeader(std::string_view name, std::string value);
  void RemoveHeader(std::string_view name);
};

// A header field too long to keep: read past, not stored.
struct DroppedHeader {
  std::string name;  // lower case
  size_t size = 0;   // bytes of the whole field line
};

struct HttpResponse {
  int status_code = 0;
  // Header names in lower case, in arrival order.
  std::vector<Header> headers;
  // Fields longer than a header line may be; the answer stands without them.
  std::vector<DroppedHeader> dropped_headers;
  std::string body;

  std::optional<std::string> GetHeader(std::string_view name) const;
};

// An endpoint: the parts of a URL a request is built from, as written.
struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // with ":port" when one was given
  std::string path;    // escapes kept; "/" when empty
};
// Accepts http:// and https:// URLs (checked by net/urls); anything after the
// path is rejected because an endpoint URL with a query or fragment is a
// configuration error.
ErrorOr<Url> ParseUrl(std::string_view text);

// True for names and addresses that reach this machine only: loopback
// addresses, "localhost" and the names under it (which the transport
// resolves as "localhost", RFC 6761); `host` may carry a port and IPv6
// brackets.
bool IsLoopbackHost(std::string_view host);

// Lambda answers a synchronous invocation with at most 6 MB; the default
// cap leaves room for that and stops a runaway answer long before memory
// does.
inline constexpr size_t kDefaultMaxResponseBody = 16 * 1024 * 1024;

struct TransportOptions {
  // Name lookup and connection set-up (and the TLS handshake, and a proxy
  // tunnel) together.
  std::chrono::milliseconds connect_timeout{10000};
  // Zero means no limit: a synchronous Lambda call may run fifteen minutes,
  // so nothing limits the wait for the first byte of the answer (TCP
  // keep-alive probes watch the connection meanwhile).
  std::chrono::milliseconds total_timeout{0};
  // Once the answer has begun, the rest of its head must follow within
  // this time.
  std::chrono::milliseconds response_head_timeout{30000};
  // The longest pause allowed between bytes of the response body, and
  // while the request is being written.
  std::chrono::milliseconds idle_timeout{30000};
  // A larger response body fails the request.
  size_t max_response_body = kDefaultMaxResponseBody;
  // A PEM bundle replacing the system's trust store; empty for the default.
  std::string ca_bundle;
  // Called once per Send, just before the first byte of the request is
  // written, so a caller knows from when on the server may have it.
  std::function<void()> on_request_write;
};

// A transport failure (no complete HTTP response was received) is an Error
// that names the request. What its handler needs to know travels on it as
// marks (Error::WithMark); ask with failure.Is(...):
//
// Another attempt would only repeat the failure: a bad URL, a refused
// certificate, an unusable proxy setting.
const Error& PermanentFailure();
// Bytes of the request were written. From then on the server may have
// received the request and acted on it, even though no answer came back.
const Error& RequestWritten();

// Whether sending the request again after this failure of Send is both
// useful and safe: a request that may have reached the server goes again
// only when its method is idempotent (GET, HEAD, OPTIONS, TRACE, PUT,
// DELETE: repeating it does not change the outcome).
bool MayResend(const HttpRequest& request, const Error& failure);

class Connection;
class TlsContext;
class Transport;

// The body of an answer read in pieces as it arrives (SendStreamed). It
// holds the connection until it goes away, and never more of the body than
// one read of the connection (64 KiB), whatever the body's size; no cap
// applies to its size. Not safe for concurrent use.
class ResponseBody {
 public:
  ~ResponseBody();
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  // Copies up to `n` bytes of the body into `buf` and returns how many,
  // waiting for them when none are at hand; 0 once the whole body has been
  // read (and for n == 0). A failure (the connection cut or timed out, the
  // framing broken) ends the body: every later call returns it again. The
  // idle timeout counts only while Read waits for the server.
  ErrorOr<size_t> Read(char* buf, size_t n);
  // Whether the whole body has been read.
  bool done() const;
  // Body bytes returned by Read so far.
  uint64_t bytes_read() const;

 private:
  friend class Transport;
  friend class TransportPool;
  struct State;
  explicit ResponseBody(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An answer whose head has arrived and whose body is still to be read.
struct StreamedResponse {
  // Status and header fields; `body` of the head is empty.
  HttpResponse head;
  std::unique_ptr<ResponseBody> body;
};

// One connection at a time, kept open between requests to the same host (and
// the same proxy) while the server allows it. Not safe for concurrent use;
// make one per thread.
class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request and returns the response. Fails only when no
  // complete HTTP response was received; HTTP error statuses are not errors
  // here. The proxy is chosen from the environment on every call
  // (ProxyFor). When a kept connection turns out to have been closed by the
  // server while idle, the request goes once more on a new connection,
  // but only if nothing of it was written or its method is idempotent: a
  // request that may have reached the server is never repeated silently.
  ErrorOr<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options);

  // Like Send, but returns once the head of the answer has arrived; the
  // body is then read through the ResponseBody, and max_response_body does
  // not apply. A body read to its end gives the connection back to this
  // transport for the next request; one dropped earlier closes it. The
  // transport must outlive the body and take no other request while the
  // body exists.
  ErrorOr<StreamedResponse> SendStreamed(const HttpRequest& request, const TransportOptions& options);

 private:
  // Send and SendStreamed: with `body` null the whole answer is read,
  // otherwise its head only and *body gets the rest.
  ErrorOr<HttpResponse> Exchange(const HttpRequest& request, const TransportOptions& options,
                                 std::unique_ptr<ResponseBody>* body);

  std::unique_ptr<Connection> conn_;
  std::string conn_key_;  // scheme, host, port, proxy and trust store it was opened for
  std::shared_ptr<TlsContext> tls_;
  std::string tls_ca_bundle_;
};

// Idle transports of one client, so concurrent requests each get a handle
// of their own and sequential ones reuse an open connection.
class TransportPool {
 public:
  // Sends through an idle transport (or a new one), then keeps it for reuse.
  ErrorOr<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options);
  // Transport::SendStreamed through an idle transport, which goes back to
  // the pool when the body goes away. The pool must outlive the body.
  ErrorOr<StreamedResponse> SendStreamed(const HttpRequest& request, const TransportOptions& options);

 private:
  void GiveBack(std::unique_ptr<Transport> transport);

  std::mutex mu_;
  std::vector<std::unique_ptr<Transport>> idle_;
};

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_HTTP_H_
