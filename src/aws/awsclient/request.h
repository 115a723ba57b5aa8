// Requests and their named handler lists.
//
// A request runs its phases in order:
//
//   validate -> build -> (sign -> send -> unmarshal, retried) -> complete
//
// Each phase is an ordered list of named handlers. A client starts every
// request with its own copy of the lists (the session's lists plus the
// client's own), so a handler may change the lists of the request it runs
// for without touching the session. Build turns the typed input into the
// HTTP request, so a handler inserted at the front of build can still change
// the input. A handler reports failure by setting `error` (for an API
// answer, with FailWithApiError); the remaining handlers of validate, build
// and sign are then skipped, and complete always runs.
//
// Retries follow the standard retry mode, limited to what cannot start an
// operation twice: an attempt goes again after an answer in which the
// service says it did not process the request (a throttling code, HTTP 500,
// 502, 503 or 504, or a transient code such as RequestTimeout), and after a
// transport failure only when nothing of the request was written
// (connection refused, a failed name lookup or TLS handshake) or its HTTP
// method is idempotent. A POST whose answer was lost is not sent again: its
// error then carries awshttp::RequestWritten(), which tells the caller that
// the service may have it.
#ifndef SORVIK_AWS_AWSCLIENT_REQUEST_H_
#define SORVIK_AWS_AWSCLIENT_REQUEST_H_

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/config.h"
#include "aws/awsclient/context.h"
#include "aws/awshttp/http.h"
#include "aws/sigv4/sigv4.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

class Request;
class CredentialCache;

using HandlerFunc = std::function<void(Request&)>;

struct NamedHandler {
  std::string name;
  HandlerFunc fn;
};

class HandlerList {
 public:
  void PushBack(std::string name, HandlerFunc fn);
  void PushFront(std::string name, HandlerFunc fn);
  // Removes every handler of that name; returns how many went.
  int Remove(std::string_view name);
  bool Contains(std::string_view name) const;
  std::vector<std::string> Names() const;
  size_t size() const { return handlers_.size(); }
  // Runs the handlers in order on a snapshot of the list, so a handler may
  // change the list it is running from. With stop_on_error, stops after the
  // first handler that leaves request.error set.
  void Run(Request& request, bool stop_on_error) const;

 private:
  std::vector<NamedHandler> handlers_;
};

struct Handlers {
  HandlerList validate;
  HandlerList build;
  HandlerList sign;
  HandlerList send;
  HandlerList unmarshal;
  HandlerList complete;
};

// A failure answered by the service.
struct ApiError {
  std::string code;     // "ResourceNotFoundException"
  std::string message;  // "Function not found: arn:..."
  int status_code = 0;
  std::string request_id;

  // "<code>: <message> status code: <status>, request id: <id>"
  std::string Render() const;
};

// The standard retry mode's settings.
struct RetryPolicy {
  int max_attempts = 3;
  std::chrono::milliseconds base_delay{1000};
  std::chrono::milliseconds max_backoff{20000};

  // A random delay in [0, min(base * 2^(attempt-1), max_backoff)) before
  // the retry that follows attempt `attempt` (1-based).
  std::chrono::milliseconds Backoff(int attempt) const;
};

// The error of a JSON service (code from X-Amzn-ErrorType, "__type" or
// "code"; message from "message" or "Message"; request id from
// X-Amzn-RequestId).
ApiError ApiErrorFromJson(const awshttp::HttpResponse& response);
// The error of an XML (query protocol) service such as STS.
ApiError ApiErrorFromXml(const awshttp::HttpResponse& response);

// The mark (Error::WithMark) of a request error after which another attempt
// may succeed and is safe to make. A handler that sets `error` adds it when
// that holds; Send retries only errors that carry it.
const Error& RetryableFailure();

// The standard mode's client-wide retry quota: a retry spends tokens, a
// success after a retry pays them back, so a failing service is not hammered.
class RetryQuota {
 public:
  bool Acquire(bool timeout_error, int* cost);
  void Release(int cost);

 private:
  std::mutex mu_;
  int tokens_ = 500;
};

// What a client fixes for all its requests.
struct ClientInfo {
  std::string service_name;  // "lambda"
  std::string signing_name;  // "lambda"
  std::string region;        // signing region; empty when none was found
  // The endpoint, or why there is none (no region, bad endpoint URL...).
  awshttp::Url endpoint;
  Error endpoint_error;
  // Whether the endpoint was configured (a code override, AWS_ENDPOINT_URL*,
  // the profile) rather than formed from the region's partition.
  bool endpoint_configured = false;
  // S3's variant of SigV4 (sigv4::SigningParams::s3).
  bool s3_signing = false;
  RetryPolicy retry;
  awshttp::TransportOptions transport_options;
  std::shared_ptr<awshttp::TransportPool> transport;
  std::shared_ptr<RetryQuota> quota;
  // Null for unsigned requests.
  std::shared_ptr<CredentialCache> credentials;
  LogLevel log_level = LogLevel::kOff;
  LogSink log_sink;

  void Log(std::string_view line) const;
};

class Request {
 public:
  Request(std::shared_ptr<const ClientInfo> client, Handlers handlers, std::string operation_name,
          std::string http_method, std::string http_path);

  // "lambda", "Invoke".
  const std::string& service_name() const { return client_->service_name; }
  const std::string& operation_name() const { return operation_; }
  const ClientInfo& client() const { return *client_; }

  // The request's context. There is one context per request: the HTTP
  // request carries none of its own, so replacing this one replaces the
  // context the whole transfer sees.
  const Context& context() const { return context_; }
  void SetContext(Context context) { context_ = std::move(context); }

  // The typed input and output of the operation, held as pointers to the
  // caller's records (for Lambda Invoke, lambda::InvokeInput* and
  // lambda::InvokeOutput*). Downcast with std::any_cast<T*>(&request.input).
  std::any input;
  std::any output;

  Handlers handlers;
  awshttp::HttpRequest http_request;
  awshttp::HttpResponse http_response;
  // The failure of the last attempt. A transport failure keeps the marks of
  // awshttp::Transport::Send: awshttp::RequestWritten() says that the
  // service may have received the request, even though no answer came back.
  // (An earlier attempt was answered with a refusal or never went out, or
  // there would have been no retry.)
  Error error;
  // The service's answer when it refused the request.
  std::optional<ApiError> api_error;
  // Called just before the first byte of an attempt's HTTP request is
  // written (so, once per attempt that gets that far).
  std::function<void()> on_request_write;
  // 1 for the first attempt.
  int attempt = 0;

  // Fails the request with the service's refusal: `error` reads as
  // e.Render() and carries RetryableFailure() when the answer is worth
  // another attempt (a throttling code, the transient codes RequestTimeout
  // and RequestTimeoutException, or HTTP 500, 502, 503, 504); `api_error`
  // keeps e.
  void FailWithApiError(ApiError e);

  // Runs every phase; returns `error`.
  Error Send();

 private:
  std::shared_ptr<const ClientInfo> client_;
  std::string operation_;
  Context context_;
};

// The built-in handlers, by name, so that callers can find and remove them.
inline constexpr char kValidateEndpointHandler[] = "core.ValidateEndpoint";
inline constexpr char kSignHandler[] = "core.SigV4";
inline constexpr char kSendHandler[] = "core.Send";

// The core lists every session starts with: endpoint check, SigV4 signing
// with the client's credentials, and sending over the client's transport.
Handlers DefaultHandlers();

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_REQUEST_H_
